"""Decodes each image file named on the command line with PIL and writes
NAME.pil beside it: width and height as little-endian 32-bit words, then the
pixels as R, G, B, A bytes, rows top-down. 16-bit grey keeps its high byte;
CMYK keeps the bytes as stored in the file (PIL inverts Adobe CMYK on load)."""
import struct
import sys

from PIL import Image

failed = False
for path in sys.argv[1:]:
    try:
        im = Image.open(path)
        im.load()
        if im.mode.startswith("I"):
            im = Image.frombytes("L", im.size, bytes(v >> 8 for v in im.getdata()))
        if im.mode == "CMYK":
            data = im.tobytes("raw", "CMYK;I")
        else:
            data = im.convert("RGBA").tobytes()
    except Exception as e:  # report every file, then fail
        print(f"{path}: {e}", file=sys.stderr)
        failed = True
        continue
    with open(path + ".pil", "wb") as out:
        out.write(struct.pack("<II", im.size[0], im.size[1]) + data)
sys.exit(1 if failed else 0)
