#!/usr/bin/env python3
"""LiveKit's Python SDK in the client's place, to compare what a call costs. It joins the way the
client does: the platform's audio devices (libwebrtc's device module) capture the default PulseAudio
source with the given processing and play every remote track to the default sink by themselves; the
microphone is published as Opus with the given DTX and RED settings; everyone is subscribed to.
Nothing else runs: no audio reaches Python. Run it with the python that scripts/voice-env prints:

  sdk_call.py --url URL --token TOKEN [--no-echo-cancellation] [--no-noise-suppression]
              [--no-auto-gain-control] [--no-dtx] [--no-red] [--no-dynacast]

(The client also asks for adaptive stream, which only concerns video; this SDK version has no
option for it.) Driven like peer.py, JSON lines both ways:
Events: {"event":"connected","identity","room"}  {"event":"published","track_sid"}
  {"event":"track_subscribed","identity","track_sid"}  {"event":"disconnected","reason"}
  {"event":"error","error"} (a failed connect or publish ends it, exit 1)
Commands: {"cmd": NAME, "id": anything, ...}, answered {"ok":true,"id",...} or {"ok":false,"id","error"}
  wait_tracks {count=1, seconds=10}  until that many remote audio tracks are subscribed
  quit                               leave the room and exit 0 (so does the end of stdin)
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import sys
import threading
import time

from livekit import rtc

from peer_protocol import Output, read_stdin, reason_name


class Call:
    def __init__(self, args: argparse.Namespace, out: Output) -> None:
        self.args = args
        self.out = out
        self.room = rtc.Room()
        self.audio: rtc.PlatformAudio | None = None
        self.source: rtc.PlatformAudioSource | None = None
        self.tracks: set[str] = set()
        self.track_change = asyncio.Event()

        @self.room.on("track_subscribed")
        def _(track: rtc.Track, pub: rtc.RemoteTrackPublication, p: rtc.RemoteParticipant) -> None:
            if track.kind != rtc.TrackKind.KIND_AUDIO:
                return
            self.tracks.add(track.sid)
            self.track_change.set()
            self.out.send({"event": "track_subscribed", "identity": p.identity, "track_sid": track.sid})

        @self.room.on("track_unsubscribed")
        def _(track: rtc.Track, pub: rtc.RemoteTrackPublication, p: rtc.RemoteParticipant) -> None:
            self.tracks.discard(track.sid)
            self.track_change.set()

        @self.room.on("disconnected")
        def _(reason: int) -> None:
            self.out.send({"event": "disconnected", "reason": reason_name(reason)})

    async def join(self) -> bool:
        a = self.args
        try:
            await self.room.connect(a.url, a.token, rtc.RoomOptions(auto_subscribe=True, dynacast=a.dynacast))
        except Exception as e:  # noqa: BLE001 - every failure is reported the same way
            self.out.send({"event": "error", "error": f"connect: {e}"})
            return False
        self.out.send(
            {"event": "connected", "identity": self.room.local_participant.identity, "room": self.room.name}
        )
        try:
            self.audio = rtc.PlatformAudio()
            options = rtc.PlatformAudioOptions(
                echo_cancellation=a.echo_cancellation,
                noise_suppression=a.noise_suppression,
                auto_gain_control=a.auto_gain_control,
            )
            self.source = self.audio.create_audio_source(options)
            track = rtc.LocalAudioTrack.create_audio_track("microphone", self.source)
            publish = rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE, dtx=a.dtx, red=a.red)
            publication = await self.room.local_participant.publish_track(track, publish)
        except Exception as e:  # noqa: BLE001 - every failure is reported the same way
            self.out.send({"event": "error", "error": f"publish: {e}"})
            return False
        self.out.send({"event": "published", "track_sid": publication.sid})
        return True

    async def wait_tracks(self, msg: dict) -> dict:
        count = int(msg.get("count", 1))
        seconds = float(msg.get("seconds", 10.0))
        deadline = time.monotonic() + seconds
        while len(self.tracks) < count:
            self.track_change.clear()
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{len(self.tracks)} of {count} audio tracks after {seconds} s")
            try:
                await asyncio.wait_for(self.track_change.wait(), left)
            except asyncio.TimeoutError:
                pass
        return {"tracks": len(self.tracks)}

    async def leave(self) -> None:
        await self.room.disconnect()
        if self.source is not None:
            self.source.close()
        if self.audio is not None:
            self.audio.close()

    async def handle(self, line: str) -> bool:
        """Answers one command line; False once the call has ended."""
        try:
            msg = json.loads(line)
            if not isinstance(msg, dict):
                raise ValueError
        except ValueError:
            self.out.send({"ok": False, "error": "not a JSON object"})
            return True
        base = {"id": msg["id"]} if "id" in msg else {}
        name = msg.get("cmd")
        try:
            if name == "quit":
                await self.leave()
                self.out.send({"ok": True, **base})
                return False
            if name != "wait_tracks":
                raise ValueError(f"unknown command {name!r}")
            self.out.send({"ok": True, **base, **(await self.wait_tracks(msg))})
        except Exception as e:  # noqa: BLE001 - answered to the caller
            self.out.send({"ok": False, **base, "error": str(e) or type(e).__name__})
        return True


async def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--url", required=True)
    parser.add_argument("--token", required=True)
    for name in ("echo-cancellation", "noise-suppression", "auto-gain-control", "dtx", "red", "dynacast"):
        parser.add_argument(f"--no-{name}", dest=name.replace("-", "_"), action="store_false")
    args = parser.parse_args()

    out = Output()
    call = Call(args, out)
    if not await call.join():
        return 1
    loop = asyncio.get_running_loop()
    lines: asyncio.Queue = asyncio.Queue()
    threading.Thread(target=read_stdin, args=(loop, lines), daemon=True).start()
    while True:
        line = await lines.get()
        if line is None:
            await call.leave()
            return 0
        if line.strip() and not await call.handle(line):
            return 0


if __name__ == "__main__":
    code = asyncio.run(main())
    sys.stdout.flush()
    os._exit(code)  # the SDK's native threads must not hold the process open
