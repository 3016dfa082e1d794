#!/usr/bin/env python3
"""A LiveKit participant for voice tests, driven by JSON lines on stdin; answers and events are JSON
lines on stdout (one object a line, flushed). Run it with the python that scripts/voice-env prints:

  peer.py --url ws://127.0.0.1:7880 --token TOKEN [--e2ee-key KEY | --e2ee-key-hex HEX]

--e2ee-key turns on shared-key encryption with the SDK's default key provider; the key bytes are the
low 8 bits of each UTF-16 unit of the trimmed key, as the client derives them.

Events: {"event":"connected","identity","room"}  {"event":"participant_connected","identity"}
  {"event":"track_subscribed","identity","track_sid","kind"}  {"event":"track_unsubscribed",...}
  {"event":"participant_disconnected","identity","reason"}  {"event":"e2ee_state","identity","state"}
  {"event":"disconnected","reason"}  {"event":"error","error"} (a failed connect ends the peer, exit 1)
Commands: {"cmd": NAME, "id": anything, ...}; each is answered {"ok":true,"id",...} or
{"ok":false,"id","error"}. Commands take effect in the order sent; windowed ones answer when their
window ends, so other commands (and their answers) may come meanwhile.
  tone {freq, amplitude=0.5}     publish a sine (or switch the published track to it)
  silence                        publish silence (or switch to it)
  clicks {interval_ms=500, count=10, lead_ms=200}
                                 10 ms 1 kHz bursts; answers "sent": [CLOCK_MONOTONIC ns of each onset]
  unpublish                      stop publishing
  listen {seconds}               of all remote audio mixed: "freq" (null when silent), "rms" (0..1 of
                                 full scale), "dominance", "tracks" (how many delivered audio),
                                 "subscribed", "per_track": [{identity, track_sid, freq, rms, dominance}]
  detect_clicks {seconds}        "clicks": [CLOCK_MONOTONIC ns of each click onset heard], "per_track"
  wait_tracks {count=1, seconds=10}  until that many remote audio tracks are subscribed
  status                         "identity", "publishing", "subscribed": [{identity, track_sid}]
  quit                           leave the room and exit 0 (so does the end of stdin)
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import sys
import threading
import time

import numpy as np
from livekit import rtc

import audio_analysis as aa
from peer_protocol import Output, read_stdin, reason_name

RATE = aa.RATE
FRAME = RATE // 100  # 10 ms, the unit WebRTC takes audio in
FRAME_NS = 10_000_000


def key_bytes(key: str) -> bytes:
    return key.strip().encode("utf-16-le")[0::2]


class Window:
    """Audio heard from every remote track during one listen or detect_clicks."""

    def __init__(self) -> None:
        self.chunks: dict[str, list[tuple[int, np.ndarray]]] = {}

    def add(self, sid: str, start_ns: int, samples: np.ndarray) -> None:
        self.chunks.setdefault(sid, []).append((start_ns, samples))

    def samples(self, sid: str) -> np.ndarray:
        return np.concatenate([c for _, c in self.chunks[sid]])

    def times(self, sid: str) -> np.ndarray:
        step = np.arange(FRAME * 4, dtype=np.int64) * 1_000_000_000 // RATE
        parts = []
        for start, c in self.chunks[sid]:
            if len(c) > len(step):
                step = np.arange(len(c), dtype=np.int64) * 1_000_000_000 // RATE
            parts.append(start + step[: len(c)])
        return np.concatenate(parts)


class Receiver:
    """Consumes one remote audio track from subscription on, so every window sees fresh audio."""

    def __init__(self, peer: "Peer", track: rtc.Track, identity: str) -> None:
        self.peer = peer
        self.identity = identity
        self.sid = track.sid
        self.stream = rtc.AudioStream(track, sample_rate=RATE, num_channels=1)
        self.clock = aa.SampleClock(RATE)
        self.task = asyncio.get_running_loop().create_task(self.run())

    async def run(self) -> None:
        async for event in self.stream:
            now = time.monotonic_ns()
            samples = aa.to_mono(np.frombuffer(event.frame.data, dtype=np.int16).copy())
            start = self.clock.chunk(now, len(samples))
            for window in self.peer.windows:
                window.add(self.sid, start, samples)

    async def close(self) -> None:
        self.task.cancel()
        await self.stream.aclose()


class Publisher:
    """One published microphone track fed in real time with 10 ms frames of a tone, silence or
    clicks. The source has no queue, so a frame leaves for the encoder when it is captured and a
    click's send time is the moment its frame is captured."""

    def __init__(self, room: rtc.Room) -> None:
        self.room = room
        self.source: rtc.AudioSource | None = None
        self.publication = None
        self.task: asyncio.Task | None = None
        self.freq = 0.0
        self.amplitude = 0.0
        self.phase = 0.0
        self.clicks: list[int] = []  # scheduled onsets, CLOCK_MONOTONIC ns
        self.sent: list[int] = []
        self.click = aa.click_samples(RATE)
        self.clicks_done: asyncio.Event = asyncio.Event()

    async def ensure(self) -> None:
        if self.publication is not None:
            return
        self.source = rtc.AudioSource(RATE, 1, queue_size_ms=0)
        track = rtc.LocalAudioTrack.create_audio_track("microphone", self.source)
        options = rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE, dtx=False)
        self.task = asyncio.get_running_loop().create_task(self.run())
        self.publication = await self.room.local_participant.publish_track(track, options)

    async def stop(self) -> None:
        if self.task:
            self.task.cancel()
            self.task = None
        if self.publication is not None:
            sid = self.publication.sid
            self.publication = None
            await self.room.local_participant.unpublish_track(sid)
        if self.source is not None:
            await self.source.aclose()
            self.source = None
        self.finish_clicks()

    def finish_clicks(self) -> None:
        self.clicks = []
        self.clicks_done.set()

    def next_frame(self) -> np.ndarray:
        if self.freq > 0 and self.amplitude > 0:
            n = np.arange(FRAME)
            frame = self.amplitude * np.sin(self.phase + 2 * np.pi * self.freq * n / RATE)
            self.phase = (self.phase + 2 * np.pi * self.freq * FRAME / RATE) % (2 * np.pi)
            return frame
        return np.zeros(FRAME)

    async def run(self) -> None:
        next_ns = time.monotonic_ns()
        while True:
            now = time.monotonic_ns()
            if next_ns > now:
                await asyncio.sleep((next_ns - now) / 1e9)
            elif now - next_ns > 200_000_000:
                next_ns = now  # fell far behind (a stalled process): do not burst to catch up
            frame = self.next_frame()
            is_click = bool(self.clicks) and self.clicks[0] <= next_ns
            if is_click:
                self.clicks.pop(0)
                frame = frame.copy()
                frame[: len(self.click)] = self.click
            data = aa.to_s16le(frame)
            audio = rtc.AudioFrame(data, RATE, 1, FRAME)
            if is_click:
                self.sent.append(time.monotonic_ns())
            await self.source.capture_frame(audio)
            if is_click and not self.clicks:
                self.clicks_done.set()
            next_ns += FRAME_NS


class Peer:
    def __init__(self, args: argparse.Namespace, out: Output) -> None:
        self.args = args
        self.out = out
        self.room = rtc.Room()
        self.publisher = Publisher(self.room)
        self.receivers: dict[str, Receiver] = {}
        self.windows: list[Window] = []
        self.tasks: set[asyncio.Task] = set()
        self.track_change = asyncio.Event()
        self.quitting = False

        room = self.room

        @room.on("participant_connected")
        def _(p: rtc.RemoteParticipant) -> None:
            self.out.send({"event": "participant_connected", "identity": p.identity})

        @room.on("participant_disconnected")
        def _(p: rtc.RemoteParticipant) -> None:
            reason = p.disconnect_reason
            self.out.send(
                {"event": "participant_disconnected", "identity": p.identity, "reason": reason_name(reason)}
            )

        @room.on("track_subscribed")
        def _(track: rtc.Track, pub: rtc.RemoteTrackPublication, p: rtc.RemoteParticipant) -> None:
            audio = track.kind == rtc.TrackKind.KIND_AUDIO
            if audio and track.sid not in self.receivers:
                self.receivers[track.sid] = Receiver(self, track, p.identity)
                self.track_change.set()
            self.out.send(
                {
                    "event": "track_subscribed",
                    "identity": p.identity,
                    "track_sid": track.sid,
                    "kind": "audio" if audio else "video",
                }
            )

        @room.on("track_unsubscribed")
        def _(track: rtc.Track, pub: rtc.RemoteTrackPublication, p: rtc.RemoteParticipant) -> None:
            receiver = self.receivers.pop(track.sid, None)
            if receiver:
                self.spawn(receiver.close())
                self.track_change.set()
            self.out.send({"event": "track_unsubscribed", "identity": p.identity, "track_sid": track.sid})

        @room.on("e2ee_state_changed")
        def _(p: rtc.Participant, state: int) -> None:
            self.out.send(
                {"event": "e2ee_state", "identity": p.identity, "state": rtc.EncryptionState.Name(state)}
            )

        @room.on("disconnected")
        def _(reason: int) -> None:
            self.out.send({"event": "disconnected", "reason": reason_name(reason)})

    def spawn(self, coro) -> asyncio.Task:
        task = asyncio.get_running_loop().create_task(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        return task

    async def connect(self) -> bool:
        options = rtc.RoomOptions(auto_subscribe=True)
        key = None
        if self.args.e2ee_key is not None:
            key = key_bytes(self.args.e2ee_key)
        elif self.args.e2ee_key_hex is not None:
            key = bytes.fromhex(self.args.e2ee_key_hex)
        if key is not None:
            options.encryption = rtc.E2EEOptions(key_provider_options=rtc.KeyProviderOptions(shared_key=key))
        try:
            await self.room.connect(self.args.url, self.args.token, options)
        except Exception as e:  # noqa: BLE001 - every failure is reported the same way
            self.out.send({"event": "error", "error": f"connect: {e}"})
            return False
        self.out.send(
            {"event": "connected", "identity": self.room.local_participant.identity, "room": self.room.name}
        )
        return True

    def subscribed(self) -> list[dict]:
        return [{"identity": r.identity, "track_sid": r.sid} for r in self.receivers.values()]

    async def window(self, seconds: float) -> Window:
        window = Window()
        self.windows.append(window)
        try:
            await asyncio.sleep(seconds)
        finally:
            self.windows.remove(window)
        return window

    # Commands. Each returns the answer's fields, or a coroutine whose result they are (windowed
    # commands, answered when their window ends).

    async def cmd_tone(self, msg: dict):
        freq = float(msg["freq"])
        amplitude = float(msg.get("amplitude", 0.5))
        if not (0 < freq < RATE / 2) or not (0 <= amplitude <= 1):
            raise ValueError("freq must be in (0, 24000) and amplitude in [0, 1]")
        self.publisher.freq, self.publisher.amplitude = freq, amplitude
        await self.publisher.ensure()
        return {"track_sid": self.publisher.publication.sid}

    async def cmd_silence(self, msg: dict):
        self.publisher.freq = 0.0
        await self.publisher.ensure()
        return {"track_sid": self.publisher.publication.sid}

    async def cmd_unpublish(self, msg: dict):
        await self.publisher.stop()
        return {}

    async def cmd_clicks(self, msg: dict):
        interval = int(msg.get("interval_ms", 500))
        count = int(msg.get("count", 10))
        lead = int(msg.get("lead_ms", 200))
        if interval < 20 or count < 1 or lead < 0:
            raise ValueError("interval_ms must be at least 20, count at least 1")
        if self.publisher.clicks:
            raise RuntimeError("clicks are already being sent")
        self.publisher.freq = 0.0
        await self.publisher.ensure()
        first = time.monotonic_ns() + lead * 1_000_000
        self.publisher.sent = []
        self.publisher.clicks_done.clear()
        self.publisher.clicks = [first + i * interval * 1_000_000 for i in range(count)]

        async def done():
            await self.publisher.clicks_done.wait()
            if len(self.publisher.sent) < count:
                raise RuntimeError("publishing stopped before every click was sent")
            return {"sent": list(self.publisher.sent)}

        return done()

    def cmd_listen(self, msg: dict):
        seconds = float(msg.get("seconds", 1.0))

        async def done():
            window = await self.window(seconds)
            per_track, heard = [], []
            for sid in window.chunks:
                samples = window.samples(sid)
                heard.append(samples)
                per_track.append(
                    {"identity": self.identity_of(sid), "track_sid": sid, **aa.analyze_tone(samples, RATE)}
                )
            mixed = np.zeros(max((len(h) for h in heard), default=0), dtype=np.float32)
            for h in heard:
                mixed[: len(h)] += h
            result = aa.analyze_tone(mixed, RATE)
            result.update(tracks=len(window.chunks), subscribed=len(self.receivers), per_track=per_track)
            return result

        return done()

    def cmd_detect_clicks(self, msg: dict):
        seconds = float(msg.get("seconds", 5.0))

        async def done():
            window = await self.window(seconds)
            per_track, every = [], []
            for sid in window.chunks:
                onsets = aa.detect_onsets(window.samples(sid), RATE)
                times = window.times(sid)
                clicks = [int(times[i]) for i in onsets]
                per_track.append({"identity": self.identity_of(sid), "track_sid": sid, "clicks": clicks})
                every += clicks
            return {"clicks": sorted(every), "tracks": len(window.chunks), "per_track": per_track}

        return done()

    def cmd_wait_tracks(self, msg: dict):
        count = int(msg.get("count", 1))
        seconds = float(msg.get("seconds", 10.0))

        async def done():
            deadline = time.monotonic() + seconds
            while len(self.receivers) < count:
                self.track_change.clear()
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"{len(self.receivers)} of {count} audio tracks after {seconds} s")
                try:
                    await asyncio.wait_for(self.track_change.wait(), left)
                except asyncio.TimeoutError:
                    pass
            return {"tracks": len(self.receivers), "subscribed": self.subscribed()}

        return done()

    def cmd_status(self, msg: dict):
        return {
            "identity": self.room.local_participant.identity,
            "publishing": self.publisher.publication is not None,
            "subscribed": self.subscribed(),
        }

    def identity_of(self, sid: str) -> str:
        receiver = self.receivers.get(sid)
        return receiver.identity if receiver else ""

    async def handle(self, line: str) -> None:
        try:
            msg = json.loads(line)
            if not isinstance(msg, dict):
                raise ValueError
        except ValueError:
            self.out.send({"ok": False, "error": "not a JSON object"})
            return
        base = {"id": msg["id"]} if "id" in msg else {}
        name = msg.get("cmd")
        if name == "quit":
            self.quitting = True
            await self.shutdown()
            self.out.send({"ok": True, **base})
            return
        handler = getattr(self, f"cmd_{name}", None) if isinstance(name, str) else None
        if handler is None:
            self.out.send({"ok": False, **base, "error": f"unknown command {name!r}"})
            return
        try:
            result = handler(msg)
            if asyncio.iscoroutine(result):
                result = await result
            if asyncio.iscoroutine(result):
                self.spawn(self.answer_later(result, base))
                return
            self.out.send({"ok": True, **base, **result})
        except Exception as e:  # noqa: BLE001 - answered to the caller
            self.out.send({"ok": False, **base, "error": str(e) or type(e).__name__})

    async def answer_later(self, coro, base: dict) -> None:
        try:
            result = await coro
            self.out.send({"ok": True, **base, **result})
        except asyncio.CancelledError:
            raise
        except Exception as e:  # noqa: BLE001 - answered to the caller
            self.out.send({"ok": False, **base, "error": str(e) or type(e).__name__})

    async def shutdown(self) -> None:
        for task in list(self.tasks):
            task.cancel()
        try:
            await self.publisher.stop()
        except Exception:  # noqa: BLE001 - leaving anyway
            pass
        for receiver in list(self.receivers.values()):
            await receiver.close()
        self.receivers.clear()
        await self.room.disconnect()


async def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--url", required=True)
    parser.add_argument("--token", required=True)
    keys = parser.add_mutually_exclusive_group()
    keys.add_argument("--e2ee-key")
    keys.add_argument("--e2ee-key-hex", help="raw key bytes in hex")
    args = parser.parse_args()

    out = Output()
    peer = Peer(args, out)
    if not await peer.connect():
        return 1
    loop = asyncio.get_running_loop()
    lines: asyncio.Queue = asyncio.Queue()
    threading.Thread(target=read_stdin, args=(loop, lines), daemon=True).start()
    while True:
        line = await lines.get()
        if line is None:
            await peer.shutdown()
            return 0
        if line.strip():
            await peer.handle(line)
        if peer.quitting:
            return 0


if __name__ == "__main__":
    code = asyncio.run(main())
    sys.stdout.flush()
    os._exit(code)  # the SDK's native threads must not hold the process open
