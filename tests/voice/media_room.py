#!/usr/bin/env python3
"""What the media server itself holds of a room (with the voice environment's python):

  media_room.py --url ws://127.0.0.1:7880 participants ROOM

prints {"exists": bool, "identities": [...]}: the participants connected to the room now.
"""

import argparse
import asyncio
import json

from livekit import api


async def participants(url: str, room: str, key: str, secret: str) -> dict:
    lk = api.LiveKitAPI(url.replace("ws://", "http://").replace("wss://", "https://"), key, secret)
    try:
        rooms = await lk.room.list_rooms(api.ListRoomsRequest(names=[room]))
        if not rooms.rooms:
            return {"exists": False, "identities": []}
        listed = await lk.room.list_participants(api.ListParticipantsRequest(room=room))
        return {"exists": True, "identities": sorted(p.identity for p in listed.participants)}
    finally:
        await lk.aclose()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--key", default="devkey")
    parser.add_argument("--secret", default="secret")
    parser.add_argument("what", choices=["participants"])
    parser.add_argument("room")
    a = parser.parse_args()
    print(json.dumps(asyncio.run(participants(a.url, a.room, a.key, a.secret))))
