#!/usr/bin/env python3
"""Writes the seed inputs of the whole-analysis fuzz target into tests/fuzz/corpus/analysis/.

Run by hand from the source folder (python3 tests/fuzz/make_analysis_corpus.py); the files are
committed. The layout of an input is described in tests/fuzz/analysis_input.h: a flags byte, a
prefilter length byte, the length of the command line, the command line (arguments separated
by NUL bytes, the last piece answers the console), the prefilter's bytes, the WAV file.
"""
import math
import os
import random
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "analysis")
RATE = 32000

NO_FILTER, SMALL, RAW, SLICE = 0, 1, 2, 3


def wav(samples, channels=2, rate=RATE, extra_chunk=b""):
    data = struct.pack("<%dh" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + extra_chunk
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def stereo(left, right):
    out = []
    for a, b in zip(left, right):
        out += [a, b]
    return out


def tone(hz, amplitude, seconds, phase=0.0):
    n = int(seconds * RATE)
    return [int(round(amplitude * math.sin(2 * math.pi * hz * i / RATE + phase))) for i in range(n)]


def noise(amplitude, seconds, seed):
    rng = random.Random(seed)
    return [max(-32768, min(32767, int(rng.gauss(0.0, amplitude)))) for _ in range(int(seconds * RATE))]


def entry(name, flags, args, answers="", filter_length=0, filter_bytes=b"", wav_bytes=b""):
    command = b"".join(a.encode() + b"\0" for a in args) + answers.encode()
    assert len(command) < 256, name
    data = bytes([flags, filter_length, len(command)]) + command + filter_bytes + wav_bytes
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def flags(compare=False, two_threads=False, prefilter=NO_FILTER, specific=False, cut=0):
    return int(compare) | int(two_threads) << 1 | prefilter << 2 | int(specific) << 4 | cut << 5


def main():
    os.makedirs(OUT, exist_ok=True)
    t = tone(1000, 10000, 0.1)
    entry("tone_calibrated", flags(), ["-i", "tone.wav", "-c", "(80,85)"], wav_bytes=wav(stereo(t, t)))
    n1, n2 = noise(3000, 0.1, 1), noise(1500, 0.1, 2)
    small = bytes([0x20, 0x10, 0xf8, 0x08, 0x04])
    entry("noise_small_filter_pieces", flags(compare=True, prefilter=SMALL, cut=3), ["-i", "n.wav", "-c", "(90,90)"],
          filter_length=len(small) - 1, filter_bytes=small, wav_bytes=wav(stereo(n1, n2)))
    raw = struct.pack("<3f", 0.25, 0.5, 0.25)
    entry("silence_raw_filter_range_end", flags(prefilter=RAW, cut=1),
          ["-i", "s.wav", "-c", "(100,100)", "-x", "30", "-e", "50"], filter_length=2, filter_bytes=raw,
          wav_bytes=wav([0] * (2 * 1600)))
    v = tone(500, 8000, 0.03)
    entry("verbose_plain_model", flags(cut=2), ["-v", "-i", "v.wav", "-c", "(70,75)", "-F", "(none,none)"],
          wav_bytes=wav(stereo(v, [0] * len(v))))
    vn1, vn2 = noise(4000, 0.03, 4), noise(2000, 0.03, 5)
    entry("verbose_noise_slice_range", flags(prefilter=SLICE, cut=4), ["-v", "-i", "w.wav", "-c", "(120,110)", "-x", "40"],
          filter_length=20, wav_bytes=wav(stereo(vn1, vn2)))
    a, b = tone(250, 12000, 0.1), tone(4000, 6000, 0.1, 1.0)
    entry("diffuse_slice_specific_threads_tag", flags(compare=True, two_threads=True, prefilter=SLICE, specific=True, cut=4),
          ["-i", "speech_CdB(95,92).wav"], filter_length=40, wav_bytes=wav(stereo(a, b)))
    square = [32767 if (i // 16) % 2 else -32768 for i in range(int(0.05 * RATE))]
    entry("full_scale_square_loudest", flags(compare=True, prefilter=SMALL, cut=5), ["-i", "q.wav", "-c", "(200,200)"],
          filter_length=2, filter_bytes=bytes([0x7f, 0x7f, 0x7f]), wav_bytes=wav(stereo(square, square)))
    entry("shorter_than_a_frame", flags(), ["-i", "x.wav", "-c", "(90,90)"], wav_bytes=wav([100, -100] * 20))
    c = tone(2000, 3000, 0.05)
    entry("calibration_from_console", flags(cut=6), ["-i", "c.wav", "-F", "(df.32k,none)"], answers="95\n90\n",
          filter_length=3, wav_bytes=wav(stereo(c, c)))
    l = noise(8000, 0.1, 3)
    entry("fixed_listing_begin", flags(cut=7), ["-4", "-b", "100", "-i", "l.wav", "-c", "(60,60)"],
          wav_bytes=wav(stereo(l, l)))
    entry("begin_rows", flags(), ["-b", "100", "-i", "l.wav", "-c", "(60,65)", "-F", "(none,none)"],
          wav_bytes=wav(stereo(l[:1600], l[:1600])))
    entry("mono_refused", flags(), ["-i", "m.wav", "-c", "(90,90)"], wav_bytes=wav(tone(1000, 5000, 0.05), channels=1))
    entry("rate_44k_levels_only", flags(), ["-i", "r.wav", "-c", "(90,90)"],
          wav_bytes=wav(stereo(tone(1000, 5000, 0.05), tone(1000, 5000, 0.05)), rate=44100))
    entry("list_chunk", flags(), ["-i", "k.wav", "-c", "(85,85)"],
          wav_bytes=wav(stereo(t[:1600], t[:1600]), extra_chunk=b"LIST" + struct.pack("<I", 4) + b"INFO"))


if __name__ == "__main__":
    main()
