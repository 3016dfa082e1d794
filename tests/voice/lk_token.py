#!/usr/bin/env python3
"""Mints a LiveKit access token for a test participant (with the voice environment's python):

  lk_token.py --room ROOM --identity ID [--key devkey] [--secret secret] [--ttl 3600]

prints the token. Importable: token(room, identity, key, secret).
"""

import argparse
import datetime

from livekit import api


def token(room: str, identity: str, key: str = "devkey", secret: str = "secret", ttl: int = 3600) -> str:
    grants = api.VideoGrants(room_join=True, room=room, can_publish=True, can_subscribe=True)
    return (
        api.AccessToken(key, secret)
        .with_identity(identity)
        .with_grants(grants)
        .with_ttl(datetime.timedelta(seconds=ttl))
        .to_jwt()
    )


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--room", required=True)
    parser.add_argument("--identity", required=True)
    parser.add_argument("--key", default="devkey")
    parser.add_argument("--secret", default="secret")
    parser.add_argument("--ttl", type=int, default=3600)
    a = parser.parse_args()
    print(token(a.room, a.identity, a.key, a.secret, a.ttl))
