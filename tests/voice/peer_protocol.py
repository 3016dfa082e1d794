"""The line protocol a voice test script speaks with the test program: JSON lines out on the
original stdout, commands in on stdin. Loads nothing beyond the SDK, so a script measured
against the client (sdk_call.py) carries no more than the SDK does."""

from __future__ import annotations

import asyncio
import json
import os
import sys

from livekit import rtc


class Output:
    """The protocol channel. Native code writing to stdout must not corrupt it, so the protocol keeps
    the original stdout and fd 1 is pointed at stderr."""

    def __init__(self) -> None:
        fd = os.dup(1)
        os.dup2(2, 1)
        self._out = os.fdopen(fd, "w", buffering=1)

    def send(self, obj: dict) -> None:
        self._out.write(json.dumps(obj) + "\n")
        self._out.flush()


def read_stdin(loop: asyncio.AbstractEventLoop, queue: asyncio.Queue) -> None:
    for line in sys.stdin:
        loop.call_soon_threadsafe(queue.put_nowait, line)
    loop.call_soon_threadsafe(queue.put_nowait, None)


def reason_name(reason) -> str:
    try:
        return rtc.DisconnectReason.Name(int(reason))
    except (ValueError, TypeError):
        return str(reason)
