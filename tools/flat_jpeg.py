#!/usr/bin/env python3
"""Writes a baseline grey JPEG of the given size whose every block is flat mid-grey: the DC
difference of each is 0 and its AC codes an end of block, so its scan is one short bit pattern
over and over and a picture of any size takes a few bytes a block. For large-output checks.
  tools/flat_jpeg.py WIDTH HEIGHT OUT.jpg"""
import struct
import sys

# T.81 Annex K.3: the luminance DC and AC tables.
DC_COUNTS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_SYMBOLS = list(range(12))
AC_COUNTS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_SYMBOLS = bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a"
    "434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9"
    "aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa")


def segment(code, body):
    return struct.pack(">BBH", 0xFF, code, len(body) + 2) + body


def main():
    width, height, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    head = b"\xff\xd8"
    head += segment(0xDB, b"\x00" + bytes([1] * 64))
    head += segment(0xC4, b"\x00" + bytes(DC_COUNTS) + bytes(DC_SYMBOLS))
    head += segment(0xC4, b"\x10" + bytes(AC_COUNTS) + AC_SYMBOLS)
    head += segment(0xC0, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    head += segment(0xDA, b"\x01\x01\x00\x00\x3f\x00")
    # A block: DC category 0 ("00"), then an end of block ("1010"): four blocks in three bytes.
    four = bytes([0b00101000, 0b10100010, 0b10001010])
    with open(out, "wb") as f:
        f.write(head)
        chunk = four * 65536
        whole, rest = divmod(blocks, 4)
        for _ in range(whole // 65536):
            f.write(chunk)
        f.write(four * (whole % 65536))
        bits = "001010" * rest
        bits += "1" * (-len(bits) % 8)  # padded with ones
        f.write(bytes(int(bits[k:k + 8], 2) for k in range(0, len(bits), 8)))
        f.write(b"\xff\xd9")


if __name__ == "__main__":
    main()
