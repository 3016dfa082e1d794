# Builds the Windows program on a Windows machine and lays it out ready to run in
# build\windows\deploy: halvarn_mobile.exe, the application library, Qt's libraries, plugins and
# QML modules (windeployqt), and LiveKit's livekit_ffi.dll from the pinned wheel, hash-checked.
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
Write-Host "Ready: $deploy\halvarn_mobile.exe"
