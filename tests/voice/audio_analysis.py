#!/usr/bin/env python3
"""Analysis of test audio: dominant tone, level and clicks. Importable, and a command line:

  audio_analysis.py tone FILE [--rate 48000] [--channels 1]
      -> {"freq": Hz or null when silent, "rms": 0..1 of full scale, "dominance": 0..1, "seconds": ...}
  audio_analysis.py clicks FILE [--rate 48000] [--channels 1] [--t0-ns NS]
      -> {"clicks_s": [onset seconds into the file], "clicks_ns": [t0 + onset] when --t0-ns is given}
  audio_analysis.py record --seconds S --out FILE [--device hv_speaker.monitor] [--rate 48000]
      -> {"start_ns": CLOCK_MONOTONIC time of the first recorded sample, "samples": n}
  audio_analysis.py click-file FILE [--interval-ms 500] [--count 10] [--rate 48000]
      writes mono s16le clicks (the peer's own click shape) to play into a sink.

FILE holds raw signed 16-bit little-endian samples; stereo is averaged to mono. Run it with the voice
environment's python (scripts/voice-env prints it): it needs numpy.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

RATE = 48000
# Below this RMS (about -60 dBFS) a signal counts as silence and has no dominant frequency.
SILENCE_RMS = 1e-3
# The clicks the peer sends: a short burst of a sine, loud and narrow-band so that Opus keeps its onset.
CLICK_FREQ = 1000.0
CLICK_MS = 10
CLICK_AMPLITUDE = 0.8


def to_mono(samples, channels: int = 1) -> np.ndarray:
    """float32 samples in [-1, 1] from int16 data (bytes, or an int/float array), averaged to mono."""
    if isinstance(samples, (bytes, bytearray, memoryview)):
        data = np.frombuffer(samples, dtype="<i2")
    else:
        data = np.asarray(samples)
    if data.dtype.kind in "iu":
        data = data.astype(np.float32) / 32768.0
    else:
        data = data.astype(np.float32)
    if channels > 1:
        data = data[: len(data) - len(data) % channels].reshape(-1, channels).mean(axis=1)
    return data.reshape(-1)


def load_s16le(path: str, channels: int = 1) -> np.ndarray:
    with open(path, "rb") as f:
        raw = f.read()
    return to_mono(raw[: len(raw) - len(raw) % 2], channels)


def rms(x: np.ndarray) -> float:
    x = np.asarray(x, dtype=np.float64)
    return float(np.sqrt(np.mean(x * x))) if len(x) else 0.0


def dominant_frequency(x: np.ndarray, rate: int = RATE) -> tuple[float, float]:
    """The strongest frequency above 20 Hz (interpolated between FFT bins) and the share of the
    signal's power within a few bins of it: near 1 for a pure tone, small for noise or music."""
    x = np.asarray(x, dtype=np.float64)
    if len(x) < 64:
        return 0.0, 0.0
    x = x - x.mean()
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    power = spectrum**2
    low = int(np.ceil(20.0 * len(x) / rate)) + 1
    power[:low] = 0.0
    total = power.sum()
    if total <= 0.0:
        return 0.0, 0.0
    k = int(np.argmax(power))
    shift = 0.0
    if 0 < k < len(spectrum) - 1:
        a, b, c = np.log(spectrum[k - 1 : k + 2] + 1e-30)
        denominator = a - 2 * b + c
        if denominator != 0:
            shift = 0.5 * (a - c) / denominator
    band = power[max(k - 3, 0) : k + 4].sum()
    return float((k + shift) * rate / len(x)), float(band / total)


def analyze_tone(x: np.ndarray, rate: int = RATE, silence_rms: float = SILENCE_RMS) -> dict:
    level = rms(x)
    freq, dominance = dominant_frequency(x, rate)
    silent = level < silence_rms
    return {
        "freq": None if silent else round(freq, 2),
        "rms": round(level, 6),
        "dominance": 0.0 if silent else round(dominance, 4),
        "seconds": round(len(x) / rate, 3),
    }


def detect_onsets(
    x: np.ndarray,
    rate: int = RATE,
    threshold: float | None = None,
    min_gap_s: float = 0.05,
    min_peak: float = 0.02,
) -> list[int]:
    """Sample indices where clicks start: the first sample whose magnitude passes the threshold
    after at least min_gap_s below it. The default threshold is a third of the loudest peak, so a
    quieter path (gain control, mixing) still finds them; nothing is found when the loudest peak
    stays under min_peak or barely stands above the noise."""
    mag = np.abs(np.asarray(x, dtype=np.float32))
    if not len(mag):
        return []
    peak = float(np.percentile(mag, 99.99)) if len(mag) > 10000 else float(mag.max())
    if threshold is None:
        if peak < min_peak:
            return []
        block = max(int(rate * 0.01), 1)
        blocks = mag[: len(mag) - len(mag) % block].reshape(-1, block) if len(mag) >= block else mag[None, :]
        noise = float(np.median(np.sqrt(np.mean(blocks.astype(np.float64) ** 2, axis=1))))
        if peak < 6.0 * noise * np.sqrt(2):
            return []
        threshold = peak / 3.0
    above = np.flatnonzero(mag > threshold)
    if not len(above):
        return []
    gap = int(min_gap_s * rate)
    starts = [int(above[0])]
    jumps = np.flatnonzero(np.diff(above) > gap)
    starts += [int(above[j + 1]) for j in jumps]
    return starts


def click_samples(rate: int = RATE, amplitude: float = CLICK_AMPLITUDE) -> np.ndarray:
    n = int(rate * CLICK_MS / 1000)
    return (amplitude * np.sin(2 * np.pi * CLICK_FREQ * np.arange(n) / rate)).astype(np.float32)


def click_train(interval_ms: int, count: int, rate: int = RATE, lead_ms: int = 200) -> np.ndarray:
    """count clicks interval_ms apart after lead_ms of silence, and silence to the end."""
    click = click_samples(rate)
    step = int(rate * interval_ms / 1000)
    lead = int(rate * lead_ms / 1000)
    out = np.zeros(lead + step * count, dtype=np.float32)
    for i in range(count):
        out[lead + i * step : lead + i * step + len(click)] = click
    return out


def to_s16le(x: np.ndarray) -> bytes:
    return (np.clip(x, -1.0, 1.0) * 32767.0).astype("<i2").tobytes()


class SampleClock:
    """CLOCK_MONOTONIC times of the samples of a stream that arrives in chunks. A chunk that is
    late (a busy process) does not move the clock: the earliest consistent arrival wins. A gap
    longer than max_lag_s (the stream really stopped) starts the clock anew."""

    def __init__(self, rate: int, max_lag_s: float = 0.03):
        self.rate = rate
        self.max_lag_ns = int(max_lag_s * 1e9)
        self.next_ns: int | None = None  # the expected time of the next chunk's first sample

    def chunk(self, arrival_ns: int, samples: int, arrival_is_end: bool = False) -> int:
        """The time of the first sample of a chunk of `samples` that arrived at arrival_ns."""
        duration = samples * 1_000_000_000 // self.rate
        start = arrival_ns - duration if arrival_is_end else arrival_ns
        if self.next_ns is not None and start - self.next_ns <= self.max_lag_ns:
            start = min(start, self.next_ns)
        self.next_ns = start + duration
        return start


def record(device: str, seconds: float, out_path: str, rate: int = RATE) -> dict:
    """Records `seconds` of mono s16le from a PulseAudio source with parec and estimates the
    CLOCK_MONOTONIC time of its first sample (parec hands out chunks as they are captured)."""
    want = int(seconds * rate) * 2
    cmd = ["parec", f"--device={device}", "--format=s16le", f"--rate={rate}", "--channels=1", "--latency-msec=10"]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, bufsize=0)
    clock = SampleClock(rate)
    first_ns = None
    got = 0
    pending = b""
    try:
        with open(out_path, "wb") as out:
            while got < want:
                chunk = os.read(proc.stdout.fileno(), 65536)
                now = time.monotonic_ns()
                if not chunk:
                    break
                chunk = chunk[: want - got]
                data = pending + chunk
                whole = len(data) - len(data) % 2
                pending = data[whole:]
                start = clock.chunk(now, whole // 2, arrival_is_end=True)
                # A later chunk may show the stream started earlier than the first one told.
                estimate = start - (got // 2) * 1_000_000_000 // rate
                first_ns = estimate if first_ns is None else min(first_ns, estimate)
                out.write(data[:whole])
                got += whole
    finally:
        proc.terminate()
        proc.wait()
    return {"start_ns": first_ns, "samples": got // 2}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("tone", "clicks"):
        p = sub.add_parser(name)
        p.add_argument("file")
        p.add_argument("--rate", type=int, default=RATE)
        p.add_argument("--channels", type=int, default=1)
        if name == "clicks":
            p.add_argument("--t0-ns", type=int)
            p.add_argument("--threshold", type=float)
    p = sub.add_parser("record")
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--device", default="hv_speaker.monitor")
    p.add_argument("--rate", type=int, default=RATE)
    p = sub.add_parser("click-file")
    p.add_argument("file")
    p.add_argument("--interval-ms", type=int, default=500)
    p.add_argument("--count", type=int, default=10)
    p.add_argument("--rate", type=int, default=RATE)
    args = parser.parse_args(argv)

    if args.command == "tone":
        result = analyze_tone(load_s16le(args.file, args.channels), args.rate)
    elif args.command == "clicks":
        onsets = detect_onsets(load_s16le(args.file, args.channels), args.rate, args.threshold)
        result = {"clicks_s": [round(i / args.rate, 6) for i in onsets]}
        if args.t0_ns is not None:
            result["clicks_ns"] = [args.t0_ns + i * 1_000_000_000 // args.rate for i in onsets]
    elif args.command == "record":
        result = record(args.device, args.seconds, args.out, args.rate)
    else:
        with open(args.file, "wb") as f:
            f.write(to_s16le(click_train(args.interval_ms, args.count, args.rate)))
        result = {"file": args.file}
    print(json.dumps(result), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
