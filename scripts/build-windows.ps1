# Builds the Windows program on a Windows machine and lays it out ready to run in
# build\windows\deploy: halvarn_mobile.exe, the application library, Qt's libraries, plugins and
# QML modules (windeployqt), the other libraries the application imports (QCoro, OpenSSL,
# SQLite, protobuf, qrencode, QtKeychain and what they import), and LiveKit's livekit_ffi.dll
# from the pinned wheel, hash-checked. The folder is checked: every library that a file in it
# imports is in it or part of Windows.
#
# Run from a "x64 Native Tools" (MSVC 2022) PowerShell with Qt 6 for MSVC on PATH (qmake6 or
# qtpaths6 found) and the libraries of README.md ("The Windows program") reachable by CMake.
# Pass -QtDir to point at Qt instead, -Toolchain for vcpkg's toolchain file.
param(
  [string]$QtDir = "",
  [string]$Toolchain = ""
)
$ErrorActionPreference = "Stop"
$root = Split-Path -Parent $PSScriptRoot
Set-Location $root

# LiveKit's client core: the win_amd64 wheel pinned (version and hash) in scripts/livekit/fetch-core.
$fetch = Get-Content "$root/scripts/livekit/fetch-core" -Raw
$version = [regex]::Match($fetch, 'version="([^"]+)"').Groups[1].Value
$sha256 = [regex]::Match($fetch, 'win_amd64\)\s+sha256="([0-9a-f]{64})"').Groups[1].Value
if (-not $version -or -not $sha256) { throw "fetch-core: no pinned win_amd64 wheel found" }
$wheel = "livekit-$version-py3-none-win_amd64.whl"
$downloads = "$root/.deps/downloads"
$livekit = "$root/.deps/livekit-win_amd64"
New-Item -ItemType Directory -Force $downloads | Out-Null
$wheelPath = Join-Path $downloads $wheel
function Test-Wheel { (Test-Path $wheelPath) -and ((Get-FileHash -Algorithm SHA256 $wheelPath).Hash.ToLower() -eq $sha256) }
if (-not (Test-Wheel)) {
  $req = Join-Path $downloads "livekit-win.txt"
  "livekit==$version --hash=sha256:$sha256" | Set-Content -Encoding ascii $req
  python -m pip download --quiet --no-deps --only-binary=:all: --platform win_amd64 `
    --python-version 3.11 --require-hashes -r $req -d $downloads
  if ($LASTEXITCODE -ne 0) { throw "pip download of $wheel failed" }
}
if (-not (Test-Wheel)) { throw "livekit wheel: hash mismatch" }
$unpacked = Join-Path $env:TEMP "hv-livekit-$version"
Remove-Item -Recurse -Force $unpacked -ErrorAction SilentlyContinue
Add-Type -AssemblyName System.IO.Compression.FileSystem
[System.IO.Compression.ZipFile]::ExtractToDirectory($wheelPath, $unpacked)
New-Item -ItemType Directory -Force $livekit | Out-Null
Copy-Item "$unpacked/livekit/rtc/resources/livekit_ffi.dll" $livekit -Force
Copy-Item "$unpacked/livekit/rtc/resources/LICENSE.md" $livekit -Force
python "$root/scripts/livekit/descriptor_set.py" "$unpacked/livekit/rtc/_proto" "$livekit/livekit_ffi.pb" |
  Set-Content -Encoding ascii "$livekit/protos.txt"
if ($LASTEXITCODE -ne 0) { throw "the LiveKit protocol schema could not be made" }

# Configure and build with the windows preset.
$configure = @("--preset", "windows")
if ($QtDir) { $configure += "-DCMAKE_PREFIX_PATH=$QtDir" }
if ($Toolchain) { $configure += "-DCMAKE_TOOLCHAIN_FILE=$Toolchain" }
cmake @configure
if ($LASTEXITCODE -ne 0) { throw "configure failed" }
cmake --build --preset windows --target halvarn_mobile
if ($LASTEXITCODE -ne 0) { throw "build failed" }

# Everything beside the program.
$build = "$root/build/windows"
$deploy = "$build/deploy"
Remove-Item -Recurse -Force $deploy -ErrorAction SilentlyContinue
New-Item -ItemType Directory -Force $deploy | Out-Null
Copy-Item "$build/host/halvarn_mobile.exe" $deploy
Copy-Item "$build/app/halvarn_app.dll" $deploy
Copy-Item "$livekit/livekit_ffi.dll" $deploy
Copy-Item "$livekit/LICENSE.md" "$deploy/livekit-LICENSE.md"
$windeployqt = if ($QtDir) { Join-Path $QtDir "bin/windeployqt.exe" } else { "windeployqt" }
# The application's own QML is compiled into the library; windeployqt brings Qt's modules it imports.
& $windeployqt --release --qmldir "$root/app" --no-translations --compiler-runtime "$deploy/halvarn_app.dll" "$deploy/halvarn_mobile.exe"
if ($LASTEXITCODE -ne 0) { throw "windeployqt failed" }

# The other libraries, with what they import in turn: from beside the built binaries, where
# vcpkg's toolchain copies them (its applocal step), else from vcpkg's bin folder. Each file in
# the folder has every library it imports in the folder or in Windows' own (API sets are the
# system's); windeployqt has already brought Qt's.
$sources = @("$build/app", "$build/host")
$cache = Get-Content "$build/CMakeCache.txt" -Raw
$installed = [regex]::Match($cache, '_VCPKG_INSTALLED_DIR:[A-Z]+=(.+)').Groups[1].Value.Trim()
$triplet = [regex]::Match($cache, 'VCPKG_TARGET_TRIPLET:[A-Z]+=(.+)').Groups[1].Value.Trim()
if ($installed -and $triplet) { $sources += "$installed/$triplet/bin" }
$system = Join-Path $env:SystemRoot "System32"
$seen = @{}
$pending = [System.Collections.Generic.Queue[string]]::new()
$pending.Enqueue("halvarn_mobile.exe")
$pending.Enqueue("livekit_ffi.dll")  # loaded at run time, not imported
$unresolved = @()
while ($pending.Count -gt 0) {
  $name = $pending.Dequeue()
  if ($seen.ContainsKey($name.ToLower())) { continue }
  $seen[$name.ToLower()] = $true
  $imports = & dumpbin /nologo /dependents (Join-Path $deploy $name) |
    ForEach-Object { if ($_ -match '^\s+(\S+\.dll)\s*$') { $Matches[1] } }
  if ($LASTEXITCODE -ne 0) { throw "dumpbin could not read $name" }
  foreach ($import in $imports) {
    $here = Join-Path $deploy $import
    if (-not (Test-Path $here)) {
      $found = $sources | ForEach-Object { Join-Path $_ $import } | Where-Object { Test-Path $_ } |
        Select-Object -First 1
      if ($found) { Copy-Item $found $deploy }
    }
    if (Test-Path $here) { $pending.Enqueue($import) }
    elseif ($import -notmatch '^(api|ext)-ms-' -and -not (Test-Path (Join-Path $system $import))) {
      $unresolved += "$import (imported by $name)"
    }
  }
}
if ($unresolved) { throw "not in the folder: $($unresolved -join ', ')" }
# One library of each package the application surely imports, by the names of vcpkg's release
# builds (QCoro's other parts are imported only when used beyond its headers).
$expected = @("QCoro6Qml.dll", "libcrypto-3-x64.dll", "sqlite3.dll", "libprotobuf-lite.dll",
  "qrencode.dll", "qt6keychain.dll")
$missing = @($expected | Where-Object { -not (Test-Path (Join-Path $deploy $_)) })
if ($missing) { throw "missing beside the program: $($missing -join ', ')" }
Write-Host "Ready: $deploy\halvarn_mobile.exe"
