#!/usr/bin/env python3
"""Encodes values for the build-time defaults table in backend/core/secure_default.cpp.

Each entry is the standard base64 of the value's UTF-8 bytes combined by XOR,
byte by byte, with the repeating 28-byte table key. The key is read from
secure_default.cpp so the two never drift apart.

Usage:
  scripts/encode_default.py VALUE            print the entry for VALUE
  scripts/encode_default.py --decode ENTRY   print the value of ENTRY
"""
import base64
import pathlib
import re
import sys

SOURCE = pathlib.Path(__file__).resolve().parent.parent / "backend" / "core" / "secure_default.cpp"


def table_key() -> bytes:
    text = SOURCE.read_text(encoding="utf-8")
    match = re.search(r"kTableKeyHex\s*=\s*\"([0-9a-f]{56})\"", text)
    if not match:
        sys.exit(f"no 28-byte kTableKeyHex found in {SOURCE}")
    return bytes.fromhex(match.group(1))


def xor(data: bytes, key: bytes) -> bytes:
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))


def main(argv: list[str]) -> int:
    key = table_key()
    if len(argv) == 3 and argv[1] == "--decode":
        print(xor(base64.b64decode(argv[2], validate=True), key).decode("utf-8"))
        return 0
    if len(argv) == 2 and not argv[1].startswith("--"):
        print(base64.b64encode(xor(argv[1].encode("utf-8"), key)).decode("ascii"))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
