"""Self-tests of the picture model (picture_model.py): pure computations on images and bytes,
run as unit tests, without a display or a sound server."""

import datetime
import math
import struct
import sys
import tempfile
import unittest
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))  # run by path from the repo root too
import picture_model as pm  # noqa: E402


def xwd_file(rows, header_order, byte_order, pad=4, name=b"win\0", ncolors=2, bpp=32):
    """A TrueColor ZPixmap dump of bpp 32 or 24 with padded rows, a window name and a
    colormap."""
    height, width = len(rows), len(rows[0])
    size = bpp // 8
    stride = width * size + pad
    fields = [100 + len(name), 7, 2, 24, width, height, 0, byte_order, 32, byte_order, 32, bpp,
              stride, 4, 0xFF0000, 0xFF00, 0xFF, 8, 256, ncolors, width, height, 0, 0, 0]

    def unit(r, g, b):
        value = r << 16 | g << 8 | b
        return value.to_bytes(size, "little" if byte_order == 0 else "big")

    image = b"".join(b"".join(unit(*rgb) for rgb in row) + b"\xee" * pad for row in rows)
    return struct.pack(header_order + "25I", *fields) + name + b"\xab" * 12 * ncolors + image


class XwdParserTest(unittest.TestCase):
    ROWS = [[(255, 0, 7), (0, 9, 255), (1, 2, 3)],
            [(200, 200, 200), (0, 0, 0), (255, 255, 255)]]

    def test_byte_orders_and_pixel_sizes(self):
        for header_order, byte_order, bpp in ((">", 0, 32), (">", 1, 32), ("<", 0, 32),
                                              (">", 0, 24), (">", 1, 24)):
            with self.subTest(header=header_order, image=byte_order, bpp=bpp):
                img = pm.parse_xwd(xwd_file(self.ROWS, header_order, byte_order, bpp=bpp))
                self.assertEqual(img.size, (3, 2))
                self.assertEqual([[pm.pixel(img, x, y) for x in range(3)] for y in range(2)],
                                 self.ROWS)

    def test_rejects_what_it_cannot_read(self):
        good = xwd_file(self.ROWS, ">", 0)
        sixteen_bpp = bytearray(good)
        struct.pack_into(">I", sixteen_bpp, 44, 16)
        for label, data in (("truncated", good[:-1]), ("16 bpp", bytes(sixteen_bpp)),
                            ("not xwd", b"\0" * 200)):
            with self.subTest(label), self.assertRaises(ValueError):
                pm.parse_xwd(data)


class PictureHelperTest(unittest.TestCase):
    def test_radius_measures(self):
        red, grey = (255, 0, 0), pm.BACKGROUND
        img = Image.new("RGB", (40, 30), grey)
        for x in range(10, 20):  # a run of radius 5 either side of the corner at x=15
            img.putpixel((x, 8), red)
        for y in range(0, 12):  # reaches the top edge from the corner at y=4
            img.putpixel((30, y), red)
        cases = [
            (pm.radius_on_row(img, 15, 8, red), 5),
            (pm.radius_on_row(img, 15, 8, red, direction=-1), 5),
            (pm.radius_on_row(img, 15, 8, lambda rgb: rgb[0] == 255), 5),
            (pm.radius_on_row(img, 15, 9, red), 0),
            (pm.radius_on_column(img, 30, 4, red), 8),
            (pm.radius_on_column(img, 30, 4, red, direction=-1), 4),
        ]
        self.assertEqual([got for got, _ in cases], [want for _, want in cases])


class PictureModelTest(unittest.TestCase):
    def test_silent_picture(self):
        narrow, wide = pm.expected_picture(0.0, 0.0)
        self.assertEqual(narrow.size, (1024, 768))
        self.assertEqual(list(narrow.getdata()), list(wide.getdata()))
        band = [y for y in range(768)
                if narrow.crop((0, y, 1024, y + 1)).getcolors() != [(1024, pm.BACKGROUND)]]
        self.assertEqual(band, list(range(374, 394)))
        self.assertEqual([pm.pixel(narrow, 512, 384), pm.pixel(narrow, 1023, 384),
                          pm.pixel(narrow, 0, 384), pm.pixel(narrow, 10, 374)],
                         # x=0: circle 5's corner at 0 reaches the pixel centre 0.5; row 374
                         # is 9.5 above the centres, where a polygon of radius 10 is 2.78
                         # wide each side: circles 4..6 hold x=10.5, 6 is drawn last.
                         [(255, 0, 255), (0, 255, 255), (255, 0, 5), (255, 0, 6)])

    def test_row_and_picture_models_agree(self):
        for samples in [(0.25, -0.5), (-1.0, 0.75), (0.0, 0.0), (0.5, -0.25)]:
            with self.subTest(samples=samples):
                narrow, wide = pm.expected_picture(*samples, (1200, 900))
                row = pm.expected_row(*samples, width=1200)
                self.assertEqual(pm.row_pixels(narrow), row)
                self.assertEqual(pm.row_pixels(wide), row)

    def test_polygon_measures(self):
        r = 106
        self.assertAlmostEqual(pm.half_width(r, 0), r)
        top = r * math.cos(math.pi / 22)
        self.assertAlmostEqual(pm.half_width(r, -(top - 1e-9)), r * math.sin(math.pi / 22))
        self.assertEqual(pm.half_width(r, top + 1e-9), 0)
        self.assertEqual([pm.vertical_reach(v) for v in (10, -182, 106)], [10, 180, 105])

    def test_mismatches_name_the_pixels(self):
        expected = pm.expected_picture(0.25, -0.5)
        img = expected[0].copy()
        self.assertIsNone(pm.picture_mismatches(img, expected))
        img.putpixel((700, 20), (1, 2, 3))
        self.assertRegex(pm.picture_mismatches(img, expected), r"^1 pixels differ .*\(700, 20\)")
        self.assertRegex(pm.picture_mismatches(img.crop((0, 0, 10, 10)), expected), "10x10")
        self.assertIsNone(pm.row_mismatches(img, pm.expected_row(0.25, -0.5)))
        img.putpixel((3, 384), (1, 2, 3))
        self.assertRegex(pm.row_mismatches(img, pm.expected_row(0.25, -0.5)), "x=3 ")


class ScreenshotNameTest(unittest.TestCase):
    def test_names_are_unpadded_local_times(self):
        zone = datetime.timezone(datetime.timedelta(hours=5, minutes=45))
        moment = datetime.datetime(2026, 3, 7, 9, 5, 3, tzinfo=zone)
        self.assertEqual(pm.screenshot_name(moment), "screenshot_2026-3-7_9-5_3.png")
        start = datetime.datetime(2026, 12, 31, 18, 14, 59, tzinfo=datetime.timezone.utc)
        self.assertEqual(pm.screenshot_names(start.timestamp() + 0.5, start.timestamp() + 1.2,
                                             zone),
                         ["screenshot_2026-12-31_23-59_59.png", "screenshot_2027-1-1_0-0_0.png"])


class PngTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(self.enterContext(tempfile.TemporaryDirectory()))

    def write_png(self, name, mode="RGB", size=(7, 5)):
        path = self.dir / name
        Image.new(mode, size, (10, 20, 30, 40)[:len(mode)]).save(path)
        return path

    def test_info_of_valid_files(self):
        for mode, colour_type in (("RGB", 2), ("RGBA", 6), ("L", 0)):
            with self.subTest(mode):
                path = self.write_png(f"{mode}.png", mode)
                self.assertEqual(pm.png_info(path), (7, 5, 8, colour_type, 0))
                self.assertEqual(pm.load_png(path).getpixel((6, 4)),
                                 Image.open(path).getpixel((6, 4)))

    def test_rejects_broken_files(self):
        good = self.write_png("good.png").read_bytes()
        flipped = bytearray(good)
        flipped[-17] ^= 1  # the last IDAT data byte, just before its CRC and IEND
        cases = {
            "bad signature": b"\x89PNG\r\n\x1a\x00" + good[8:],
            "cut mid-chunk": good[:len(good) // 2],
            "cut before IEND": good[:-12],
            "bad CRC": bytes(flipped),
            "trailing bytes": good + b"\0",
            "signature only": good[:8],
        }
        for label, data in cases.items():
            with self.subTest(label):
                path = self.dir / "broken.png"
                path.write_bytes(data)
                with self.assertRaises(ValueError):
                    pm.png_info(path)


if __name__ == "__main__":
    unittest.main()
