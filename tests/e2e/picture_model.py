"""What Sonorbit's window must show, and reading pictures back to compare with it.

- The layout: the colours, centres and radii of the 512 circles around row ROW_Y.
- expected_row and expected_picture: row ROW_Y, or the whole window, as the circles must
  paint it; row_mismatches, picture_mismatches and shows_constant compare a grab with them.
- radius_on_row and radius_on_column: how far a colour reaches in a grab.
- parse_xwd, png_info and load_png: xwd dumps and PNG files read back pixel by pixel.
- screenshot_name(s): the names the p key gives its files.

Pure functions of images and bytes: no process, display or sound server is involved, so the
self-tests (selftest_picture_model.py) run as unit tests. harness.py runs the processes.
"""

import collections
import datetime
import functools
import math
import struct
import zlib
from pathlib import Path

from PIL import Image, ImageChops

BACKGROUND = (200, 200, 200)
ROW_Y = 384


# ---------------------------------------------------------------- expected pictures

def pixel(img, x, y):
    return img.getpixel((x, y))[:3]


def expected_colour_left(i):
    return (255, 0, i)


def expected_colour_right(i):
    return (0, i, 255)


def centre_left(i):
    return (2 * i, ROW_Y)


def centre_right(i):
    return (512 + 2 * i, ROW_Y)


def expected_radius(sample):
    return 384 * sample + 10


CIRCLE_SIDES = 22
CHANNEL_LENGTH = 256


def _per_circle(samples):
    if isinstance(samples, (int, float)):
        return [samples] * CHANNEL_LENGTH
    if len(samples) != CHANNEL_LENGTH:
        raise ValueError(f"need {CHANNEL_LENGTH} samples, got {len(samples)}")
    return list(samples)


def circles(left, right):
    """(centre x, radius, colour) of every circle in drawing order, for constant samples
    or lists of 256."""
    left, right = _per_circle(left), _per_circle(right)
    for i in range(CHANNEL_LENGTH):
        yield centre_left(i)[0], expected_radius(left[i]), expected_colour_left(i)
        yield centre_right(i)[0], expected_radius(right[i]), expected_colour_right(i)


def expected_row(left, right, width=1024):
    """Row ROW_Y as the circles must paint it. A pixel belongs to a polygon when its centre,
    half a pixel off the row's axis, is inside: corners sit on the axis at +-|r|, so there the
    polygon reaches |r| less 0.5*tan(pi/sides). Later circles paint over earlier ones."""
    row = [BACKGROUND] * width
    inset = 0.5 * math.tan(math.pi / CIRCLE_SIDES)
    for cx, r, colour in circles(left, right):
        half = abs(r) - inset
        if half <= 0.5:
            continue
        first = max(0, math.floor(cx - half - 0.5) + 1)
        last = min(width - 1, math.ceil(cx + half - 0.5) - 1)
        row[first:last + 1] = [colour] * (last - first + 1)
    return row


def vertical_reach(radius):
    """Pixels a polygon covers up or down from its centre corner in a column half a pixel
    off its centre: its top and bottom are the middles of sides, at |r|*cos(pi/sides)."""
    return max(0, math.ceil(abs(radius) * math.cos(math.pi / CIRCLE_SIDES) - 0.5))


def half_width(radius, dy):
    """Half the width of the filled polygon of circumradius `radius` (corner 0 on the row's
    axis) at height dy above or below its centre; 0 where it does not reach."""
    dy = abs(dy)
    step = 2 * math.pi / CIRCLE_SIDES
    corners = [(radius * math.cos(k * step), radius * math.sin(k * step))
               for k in range(CIRCLE_SIDES // 4 + 2)]
    for (x0, y0), (x1, y1) in zip(corners, corners[1:]):
        if y0 <= dy < y1:
            return x0 + (dy - y0) / (y1 - y0) * (x1 - x0)
    return 0.0


# How far an edge may sit from where exact arithmetic puts it: the rasteriser snaps vertices
# to a subpixel grid (llvmpipe: 1/256 pixel). A pixel centre that close to an edge may go
# either way.
EDGE_SLACK = 0.01


def _ramp(colour_of):
    # Pixel x shows circle ceil((x + k) / 2) - 1 for an integer shift k set per row.
    return b"".join(bytes(colour_of(max(0, min(CHANNEL_LENGTH - 1, -(-t // 2) - 1))))
                    for t in range(4096))


_LEFT_RAMP = _ramp(expected_colour_left)
_RIGHT_RAMP = _ramp(expected_colour_right)


def _paint_picture(left, right, size, grow):
    width, height = size
    data = bytearray(bytes(BACKGROUND) * (width * height))
    last_left, last_right = centre_left(255)[0], centre_right(255)[0]
    inset = grow / math.cos(math.pi / CIRCLE_SIDES)  # moves every side by `grow` pixels
    radius_left = abs(expected_radius(left)) + inset
    radius_right = abs(expected_radius(right)) + inset

    def paint(row_start, first_centre, last_centre, w, ramp, shift):
        # Pixel x is inside a circle at c when |x + 0.5 - c| < w.
        first = max(0, math.floor(first_centre - w - 0.5) + 1)
        last = min(width - 1, math.ceil(last_centre + w - 0.5) - 1)
        if w <= 0.5 or first > last:  # narrower circles fall between the pixel centres
            return
        start = row_start + 3 * first
        if ramp is None:
            data[start:row_start + 3 * (last + 1)] = bytes(expected_colour_right(255)) * (
                last + 1 - first)
        else:
            data[start:row_start + 3 * (last + 1)] = ramp[3 * (first + shift):
                                                          3 * (last + 1 + shift)]

    for y in range(height):
        dy = y + 0.5 - ROW_Y
        w_left, w_right = half_width(radius_left, dy), half_width(radius_right, dy)
        row_start = 3 * width * y
        # With one radius per row, right circle j lies over left circle i exactly when
        # j >= i, and a right circle's reach never gets past the left circle drawn after
        # it except for the last one: so the right row, the left row over it, right 255.
        paint(row_start, centre_right(0)[0], last_right, w_right, _RIGHT_RAMP,
              math.ceil(0.5 + w_right) - centre_right(0)[0])
        paint(row_start, centre_left(0)[0], last_left, w_left, _LEFT_RAMP,
              math.ceil(0.5 + w_left))
        paint(row_start, last_right, last_right, w_right, None, 0)
    return Image.frombytes("RGB", size, bytes(data))


@functools.lru_cache(maxsize=32)
def expected_picture(left, right, size=(1024, 768)):
    """The whole window as constant samples must paint it: (narrow, wide), the circles
    painted EDGE_SLACK inside and outside their exact edges. A faithful frame has every
    pixel equal to one of the two."""
    return (_paint_picture(left, right, size, -EDGE_SLACK),
            _paint_picture(left, right, size, EDGE_SLACK))


def _differs(img, want):
    """A mask, 255 where img and want differ in any channel."""
    bands = ImageChops.difference(img.convert("RGB"), want).point(lambda v: 255 if v else 0)
    red, green, blue = bands.split()
    return ImageChops.lighter(ImageChops.lighter(red, green), blue)


def picture_mismatches(img, expected):
    """None when img matches expected_picture's pair, else an account of where it differs."""
    narrow, wide = expected
    if img.size != narrow.size:
        return (f"picture is {img.size[0]}x{img.size[1]},"
                f" {narrow.size[0]}x{narrow.size[1]} expected")
    bad = ImageChops.darker(_differs(img, narrow), _differs(img, wide))
    box = bad.getbbox()
    if box is None:
        return None
    count = bad.histogram()[255]
    first = next(xy for xy in ((x, y) for y in range(box[1], box[3])
                               for x in range(box[0], box[2])) if bad.getpixel(xy))
    return (f"{count} pixels differ within {box}; first at {first}: {pixel(img, *first)}, "
            f"expected {pixel(narrow, *first)} or {pixel(wide, *first)}")


def shows_constant(samples, size=(1024, 768)):
    """Predicate for wait_picture: the window, of `size`, shows on every pixel what constant
    (left, right) samples paint. Frames drawn from a block that still held some of an
    earlier sound differ from it."""
    want = expected_picture(*samples, size)

    def predicate(img):
        return picture_mismatches(img, want) is None

    predicate.__name__ = f"the picture of {samples} at {size[0]}x{size[1]}"
    return predicate


def row_pixels(img, y=ROW_Y):
    return [rgb[:3] for rgb in img.crop((0, y, img.width, y + 1)).getdata()]


def row_mismatches(img, want, y=ROW_Y, limit=5):
    """None when row y is want, else an account of the first differing pixels."""
    got = row_pixels(img, y)
    if len(got) != len(want):
        return f"row is {len(got)} pixels wide, {len(want)} expected"
    bad = [x for x in range(len(want)) if got[x] != want[x]]
    if not bad:
        return None
    return (f"{len(bad)} pixels differ on row {y}; first: "
            + ", ".join(f"x={x} {got[x]} != {want[x]}" for x in bad[:limit]))


def extent(img, x, y, colour, dx, dy):
    """How many pixels from (x, y) on, stepping by (dx, dy), match colour
    (an RGB tuple, or a predicate on one)."""
    matches = colour if callable(colour) else (lambda rgb: rgb == colour)
    pixels = img.load()
    count = 0
    while 0 <= x < img.width and 0 <= y < img.height and matches(pixels[x, y][:3]):
        count += 1
        x += dx
        y += dy
    return count


def radius_on_row(img, cx, y, colour, direction=1):
    """Extent of colour along row y from a centre on the pixel corner at cx: rightwards
    counts pixels cx, cx+1, ...; leftwards (direction=-1) counts cx-1, cx-2, ..."""
    return extent(img, cx if direction > 0 else cx - 1, y, colour, direction, 0)


def radius_on_column(img, x, cy, colour, direction=1):
    """As radius_on_row, down (direction=1) or up column x from a centre at corner cy."""
    return extent(img, x, cy if direction > 0 else cy - 1, colour, 0, direction)


# ---------------------------------------------------------------- PNG files

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PngInfo = collections.namedtuple("PngInfo", "width height bit_depth colour_type interlace")


def png_info(path):
    """IHDR fields of a complete, well-formed PNG; ValueError otherwise."""
    data = Path(path).read_bytes()
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError(f"{path}: no PNG signature")
    kinds = []
    pos = len(PNG_SIGNATURE)
    while pos < len(data) and kinds[-1:] != [b"IEND"]:
        if pos + 12 > len(data):
            raise ValueError(f"{path}: chunk header cut short at byte {pos}")
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if pos + 12 + length > len(data):
            raise ValueError(f"{path}: {kind!r} chunk cut short")
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"{path}: bad CRC in {kind!r} chunk at byte {pos}")
        if not kinds:
            if kind != b"IHDR" or length != 13:
                raise ValueError(f"{path}: first chunk is {kind!r}, not a 13-byte IHDR")
            header = struct.unpack(">IIBBBBB", body)
        kinds.append(kind)
        pos += 12 + length
    if kinds[-1:] != [b"IEND"]:
        raise ValueError(f"{path}: no IEND chunk")
    if pos != len(data):
        raise ValueError(f"{path}: {len(data) - pos} bytes after IEND")
    if b"IDAT" not in kinds:
        raise ValueError(f"{path}: no IDAT chunk")
    width, height, bit_depth, colour_type, _compression, _filter, interlace = header
    return PngInfo(width, height, bit_depth, colour_type, interlace)


def load_png(path):
    """The PNG decoded in full by PIL (a corrupt one raises here, not later)."""
    with Image.open(path) as img:
        img.load()
        return img.copy()


def screenshot_name(moment):
    """The file name a press at `moment` (an aware datetime in the program's zone) gets."""
    return (f"screenshot_{moment.year}-{moment.month}-{moment.day}"
            f"_{moment.hour}-{moment.minute}_{moment.second}.png")


def screenshot_names(start, end, zone):
    """Names of presses at any whole second from the Unix time start to end, in zone (a
    datetime.tzinfo), oldest first."""
    return [screenshot_name(datetime.datetime.fromtimestamp(second, zone))
            for second in range(math.floor(start), math.floor(end) + 1)]


# ---------------------------------------------------------------- xwd dumps

_XWD_FIELDS = ("header_size file_version pixmap_format pixmap_depth pixmap_width pixmap_height"
               " xoffset byte_order bitmap_unit bitmap_bit_order bitmap_pad bits_per_pixel"
               " bytes_per_line visual_class red_mask green_mask blue_mask bits_per_rgb"
               " colormap_entries ncolors window_width window_height window_x window_y"
               " window_bdrwidth").split()
_XWD_COLOR_SIZE = 12  # pixel CARD32, r g b CARD16, flags and pad bytes


def parse_xwd(data):
    """Decode an xwd dump of a TrueColor or DirectColor ZPixmap of 32 bpp, or of 24 bpp as xwd
    writes one when the windows showing in the area have different visuals (it then reads
    the area from the root: a window that another covers, or one being moved by its window
    manager), into an RGB image."""
    if len(data) < 100:
        raise ValueError("too short for an XWD header")
    # xwd writes its header big-endian; accept the other order too, known by version 7.
    for order in (">", "<"):
        head = dict(zip(_XWD_FIELDS, struct.unpack_from(order + "25I", data)))
        if head["file_version"] == 7:
            break
    else:
        raise ValueError("not an XWD version 7 file")
    if head["pixmap_format"] != 2 or head["visual_class"] not in (4, 5) \
            or head["bits_per_pixel"] not in (24, 32):
        raise ValueError("only 24 and 32 bpp TrueColor/DirectColor ZPixmap dumps are handled: "
                         f"format {head['pixmap_format']}, class {head['visual_class']}, "
                         f"{head['bits_per_pixel']} bpp")
    width, height, stride = head["pixmap_width"], head["pixmap_height"], head["bytes_per_line"]
    pixel_size = head["bits_per_pixel"] // 8
    if stride < width * pixel_size:
        raise ValueError(f"XWD rows of {stride} bytes cannot hold {width} pixels of "
                         f"{pixel_size} bytes")
    start = head["header_size"] + head["ncolors"] * _XWD_COLOR_SIZE
    end = start + stride * height
    if len(data) < end:
        raise ValueError(f"XWD data truncated: {len(data)} bytes, {end} needed")
    # Pixels are 32- or 24-bit units in the image's byte order; find each channel's byte.
    layout = ["X"] * pixel_size
    for channel, mask in zip("RGB", (head["red_mask"], head["green_mask"], head["blue_mask"])):
        shift = (mask & -mask).bit_length() - 1
        if mask >> shift != 0xFF or shift % 8 or shift // 8 >= pixel_size:
            raise ValueError(f"unsupported {channel} mask {mask:#x}")
        byte = shift // 8
        layout[byte if head["byte_order"] == 0 else pixel_size - 1 - byte] = channel
    return Image.frombytes("RGB", (width, height), data[start:end], "raw", "".join(layout),
                           stride, 1)
