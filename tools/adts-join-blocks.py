#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Joins the frames of an ADTS file, N at a time, into frames of N raw data
blocks each, as some encoders and stations send AAC; ffmpeg writes one block
per frame only. The input's frames must carry no CRC and agree on their
fixed header.

usage: adts-join-blocks.py BLOCKS IN OUT
"""
import sys


def frames(data):
    position = 0
    while position + 7 <= len(data):
        header = data[position:position + 7]
        if header[0] != 0xFF or (header[1] & 0xF6) != 0xF0:
            sys.exit("not an ADTS frame at byte %d" % position)
        if header[1] & 1 == 0:
            sys.exit("frames with a CRC are not joined")
        if header[6] & 3 != 0:
            sys.exit("frames of more than one block are not joined")
        length = ((header[3] & 3) << 11) | (header[4] << 3) | (header[5] >> 5)
        yield header, data[position + 7:position + length]
        position += length


def joined_header(first, blocks, length):
    header = bytearray(first)
    header[3] = (header[3] & 0xFC) | ((length >> 11) & 3)
    header[4] = (length >> 3) & 0xFF
    header[5] = ((length & 7) << 5) | (header[5] & 0x1F)
    header[6] = (header[6] & 0xFC) | (blocks - 1)
    return bytes(header)


def main():
    args = sys.argv[1:]
    if len(args) != 3:
        sys.exit(__doc__)
    blocks = int(args[0])
    if not 1 <= blocks <= 4:
        sys.exit("1 to 4 blocks per frame")
    with open(args[1], "rb") as source:
        data = source.read()
    every = list(frames(data))
    out = bytearray()
    # A last group of fewer frames is dropped: a frame states its block count.
    for start in range(0, len(every) - blocks + 1, blocks):
        group = every[start:start + blocks]
        body = b"".join(payload for _, payload in group)
        out += joined_header(group[0][0], blocks, 7 + len(body)) + body
    with open(args[2], "wb") as target:
        target.write(out)


main()
