#!/usr/bin/env python3
# Makes the PNG fixtures of tests/png.test with netpbm (pamtopng, pnmtopng),
# one for each colour type and bit depth, from rasters whose samples follow
# one formula the tests compute again: sample (r, c, k) of an image of W
# columns, C channels and maxval M is ((r*W + c)*C + k) * step % (M + 1),
# step 37 for 8-bit and 4099 for 16-bit samples, 1 below 8 bits. Run from
# the source tree: python3 tests/make_png_fixtures.py
import os
import struct
import subprocess
import sys

H, W = 3, 5
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "png")


def sample(r, c, k, channels, maxval):
    step = 4099 if maxval > 255 else 37 if maxval == 255 else 1
    return ((r * W + c) * channels + k) * step % (maxval + 1)


def pam(channels, maxval, tupltype):
    head = ("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
            % (W, H, channels, maxval, tupltype)).encode()
    fmt = ">H" if maxval > 255 else ">B"
    body = b"".join(struct.pack(fmt, sample(r, c, k, channels, maxval))
                    for r in range(H) for c in range(W) for k in range(channels))
    return head + body


def ihdr(png):
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    depth, colour, _, _, interlace = struct.unpack(">BBBBB", png[24:29])
    return depth, colour, interlace


def run(args, data):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def write(name, png, want):
    got = ihdr(png)
    if got != want:
        sys.exit("%s: got depth/colour/interlace %s, wanted %s" % (name, got, want))
    with open(os.path.join(OUT, name + ".png"), "wb") as f:
        f.write(png)


os.makedirs(OUT, exist_ok=True)
# Direct colour: every bit depth of grey, the rest at 8 and 16 bits.
for tupl, channels, colour in (("GRAYSCALE", 1, 0), ("GRAYSCALE_ALPHA", 2, 4),
                                ("RGB", 3, 2), ("RGB_ALPHA", 4, 6)):
    depths = (1, 2, 4, 8, 16) if channels == 1 else (8, 16)
    for depth in depths:
        maxval = (1 << depth) - 1
        png = run(["pamtopng"], pam(channels, maxval, tupl))
        write("c%d_%d" % (channels, depth), png, (depth, colour, 0))
# Interlaced RGB.
png = run(["pnmtopng", "-interlace", "-force"],
          ("P6\n%d %d\n255\n" % (W, H)).encode() + pam(3, 255, "RGB").split(b"ENDHDR\n")[1])
write("c3_8_interlaced", png, (8, 2, 1))

# Palette images of 5 rows and 8 columns, of 2 and 4 colours (1- and 2-bit
# indices) and of 16 and 40 (4- and 8-bit), one with a transparent colour:
# pixel (r, c) is colour (r*8 + c) % n, (i*60 % 256, i*100 % 256, i*140 % 256).
def palette_ppm(n):
    head = b"P6\n8 5\n255\n"
    body = b"".join(bytes(((i * 60) % 256, (i * 100) % 256, (i * 140) % 256))
                    for i in ((r * 8 + c) % n for r in range(5) for c in range(8)))
    return head + body


for n, depth in ((2, 1), (4, 2), (16, 4), (40, 8)):
    write("p%d" % n, run(["pnmtopng"], palette_ppm(n)), (depth, 3, 0))
# Colour 1 of the palette transparent.
write("p4_trns", run(["pnmtopng", "-transparent=rgb:3c/64/8c"], palette_ppm(4)), (2, 3, 0))
