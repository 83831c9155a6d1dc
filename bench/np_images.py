# np_images.py --
#
#	PIL's side of bench/w_images.tcl: PNG save at zlib level 6 and load of
#	a 2000 x 2000 RGB image, and PPM save. The image (a smooth pattern with
#	noise, as photographs are) is also left in the work folder as .npy, for
#	our side to read the same pixels.

import os

import numpy as np

try:
    from PIL import Image
except ImportError:
    Image = None


def _image(work):
    rng = np.random.default_rng(3)
    i = np.arange(2000)[:, None]
    j = np.arange(2000)[None, :]
    base = 128 + 90 * np.sin(i / 70.0) * np.cos(j / 50.0)
    planes = [base + 20 * np.sin((i + 40 * k) / 33.0) + rng.normal(0, 6, (2000, 2000))
              for k in range(3)]
    a = np.clip(np.stack(planes, axis=2), 0, 255).astype(np.uint8)
    np.save(os.path.join(work, "png_src.npy"), a)
    return a


def save_png(work):
    a = _image(work)
    path = os.path.join(work, "pil_png.png")
    img = Image.fromarray(a)
    return lambda: img.save(path, compress_level=6)


def load_png(work):
    a = _image(work)
    path = os.path.join(work, "pil_png_r.png")
    Image.fromarray(a).save(path, compress_level=6)
    return lambda: Image.open(path).load()


def save_ppm(work):
    img = Image.fromarray(_image(work))
    path = os.path.join(work, "pil_ppm.ppm")
    return lambda: img.save(path)


def workloads(work):
    if Image is None:
        return {}
    return {
        "png_write": lambda: save_png(work),
        "png_read": lambda: load_png(work),
        "ppm_write": lambda: save_ppm(work),
    }
