#!/usr/bin/env python3
"""Sample checks for the renderer's tests; files are decoded by sox into 32-bit float.

  audio-check.py same A B [TOL]      A and B hold the same samples (same length; float rounding apart)
  audio-check.py tail AUTO LONG      AUTO (automatic tail) against LONG (the same with a 60 s tail)
  audio-check.py encode OUT SECONDS  writes a stereo tone as MP3 (44.1 kHz) or Opus (48 kHz) by OUT's
                                     extension, through libsndfile (sox writes neither here)
"""
import array, ctypes, math, subprocess, sys

QUIET = 10 ** (-90 / 20)  # -90 dBFS


def read(path):
    info = subprocess.run(["soxi", "-V1", "-c", path], capture_output=True, text=True, check=True)
    raw = subprocess.run(["sox", "-V1", path, "-t", "f32", "-"], capture_output=True, check=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return int(info.stdout), samples


def same(a_path, b_path, tolerance="1e-5"):
    ca, a = read(a_path)
    cb, b = read(b_path)
    assert ca == cb and len(a) == len(b), f"shape differs: {ca} x {len(a) // ca} vs {cb} x {len(b) // cb}"
    # FFTW measures its transforms in each process and may pick ones that round differently
    # (about 3e-7 here); anything else (a shifted or different sound) is far larger.
    worst = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
    print(f"  {len(a) // ca} frames, largest difference {worst:.3g}")
    assert max(abs(x) for x in a) > 0.01, "silent"
    assert worst <= float(tolerance), "the samples differ"


def tail(auto_path, long_path, rate=48000):
    ch, auto = read(auto_path)
    _, full = read(long_path)
    n_auto, n_full = len(auto) // ch, len(full) // ch
    loud = [i // ch for i in range(len(full)) if abs(full[i]) >= QUIET]
    loud_end = loud[-1] + 1 if loud else 0
    print(f"  automatic tail ends at {n_auto / rate:.3f} s; with 60 s of tail the sound falls below -90 dBFS "
          f"for good at {loud_end / rate:.3f} s")
    assert n_auto < n_full, "the automatic tail ran to the end"
    # Nothing audible is cut: after the automatic end, the long render stays below -90 dBFS.
    assert loud_end <= n_auto, "the automatic tail cut audible sound"
    # It ends a second after the level fell for good (a block either way for rounding).
    assert abs((n_auto - loud_end) - rate) <= 512, "the automatic tail does not end one second after the sound"
    worst = max(abs(x - y) for x, y in zip(auto, full[:len(auto)]))
    assert worst <= 1e-5, f"the automatic tail changed the sound ({worst:.3g})"


def encode(path, seconds):
    sf = ctypes.CDLL("libsndfile.so.1")

    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                    ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    rate, kind = (44100, 0x230000 | 0x0082) if path.endswith(".mp3") else (48000, 0x200000 | 0x0064)  # MPEG III, Ogg Opus
    n = int(rate * float(seconds))
    info = Info(0, rate, 2, kind, 0, 0)
    sf.sf_open.restype = ctypes.c_void_p
    handle = sf.sf_open(path.encode(), 0x20, ctypes.byref(info))  # write
    assert handle, f"libsndfile cannot write {path}"
    data = [0.3 * math.sin(2 * math.pi * 330 * (i // 2) / rate) for i in range(2 * n)]
    sf.sf_writef_float(ctypes.c_void_p(handle), (ctypes.c_float * len(data))(*data), ctypes.c_int64(n))
    sf.sf_close(ctypes.c_void_p(handle))


if __name__ == "__main__":
    {"same": same, "tail": tail, "encode": encode}[sys.argv[1]](*sys.argv[2:])
