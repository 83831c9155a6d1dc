# tkshow.py -- showing an array in Tk with NumPy, tkinter and Pillow: a
# saddle of grey levels in a label, its size and a few of its pixels.
# Not timed: tests/jobs.test runs it for its numbers and its lines, so
# the slower BLAS kernels OPENBLAS_CORETYPE or OPENBLAS_L2_SIZE may
# force, and fresh results, cost nothing that is measured.
import tkinter as tk
import numpy as np
from PIL import Image, ImageTk

x = np.linspace(-1, 1, 160)
y = np.linspace(-1, 1, 120)
grey = ((x[None, :] ** 2 - y[:, None] ** 2 + 1) / 2 * 255).astype(np.uint8)
root = tk.Tk()
photo = ImageTk.PhotoImage(Image.fromarray(grey))
tk.Label(root, image=photo).pack()
root.update()
print("photo %d %d" % (photo.width(), photo.height()))
print("centre %d corner %d" % (grey[60, 80], grey[0, 0]))
print("mean %.6f" % grey.mean())
root.destroy()
