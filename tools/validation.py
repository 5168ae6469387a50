#!/usr/bin/env python3
"""Builds docs/validation.md: the model's predictions beside published psychoacoustic data.

    python3 tools/validation.py [--build build] [--jobs N]   # the whole page and its figures
    python3 tools/validation.py --quick [--build build]      # a few points, checked against the page

The whole run computes five comparisons (equal-loudness contours and the threshold in quiet
against ISO 226:2003, loudness growth at 1 kHz, temporal integration, binaural summation) with
the Python module of a build tree (<build>/python), runs the built program once to show that it
prints what the module computes, and writes docs/validation.md with its figures in
docs/validation/. It takes a few minutes on four processors: every analysis runs on one
processor, as many side by side as there are processors.

--quick computes a few cells of the page's tables the same way and fails (status 1) when the
committed page shows anything else: the page is then stale and the whole run rebuilds it.
Every number of a table depends only on its own conditions, so the quick cells are the very
numbers of the whole run.
"""

from __future__ import annotations

import argparse
import math
import os
import re
import subprocess
import sys
import tempfile
import time
import warnings
import wave
from multiprocessing import Pool

import numpy as np

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FS = 32000
# The 16-bit value of a full-scale sinusoid's peak: the calibration level is the sound pressure
# level of a sinusoid whose peaks reach it.
FULL_SCALE = 32767
# Every signal is written this far below full scale (within half a dB: the calibration levels are
# whole numbers of dB, as on the program's command line), whatever the sound pressure level it
# stands for. The prefilters raise the sound by up to about 8 dB near 3 kHz, so the filtered
# sound stays below full scale, and the 16-bit rounding of the signal and of the filtered signal
# stays some 80 dB below it at every level.
FILE_LEVEL_DB = -15.0
# The model's floor: a loudness of at most this many sones is "nothing audible" (-25 phons).
FLOOR_SONE = 1.15e-9
FLOOR_PHON = -25.0

CONTOUR_PHONS = (20, 40, 60, 80)
# The calibration level of the first measurement of the contours (every tone written at its
# level below a full scale of 110 dB SPL), repeated in the page to show what it changes.
FIXED_CALIBRATION_DB = 110
FIXED_CALIBRATION_HZ = (63, 125, 250, 500, 1000, 2000, 3150, 4000, 6300, 8000, 10000)
GROWTH_DB = tuple(range(10, 105, 5))
BURST_MS = (5, 10, 20, 50, 100, 200, 500)
BURST_DB = 70.0
BURST_RAMP_MS = 1.0
BINAURAL_DB = tuple(range(20, 110, 10))
# Steady tones: 1.5 s with 20-ms raised-cosine ramps.
STEADY_S = 1.5
STEADY_RAMP_S = 0.02
# Search tolerance of the levels found by bisection, in dB.
LEVEL_TOLERANCE_DB = 0.01

# The quick subset: a few points of each table.
QUICK = {
    "contour": ((125, 40), (1000, 40), (4000, 40)),
    "width_hz": (1000, 4000),
    "threshold_hz": (4000,),
    "fixed": ((1000, 20), (4000, 20)),
    "growth_db": (20, 60, 100),
    "burst_ms": (20,),
    "binaural_db": (80,),
}


# ---- Reference data --------------------------------------------------------------------------

def read_iso226(path=os.path.join(REPO, "data", "equal-loudness-2003.tsv")):
    """{frequency in Hz: (alpha_f, L_U in dB, T_f in dB SPL)} of ISO 226:2003, Table 1."""
    table = {}
    with open(path) as f:
        header = f.readline().split()
        if header != ["hz", "alpha_f", "L_U_db", "T_f_db"]:
            raise SystemExit(f"{path}: unexpected columns {header}")
        for line in f:
            if line.strip():
                hz, a, lu, tf = (float(v) for v in line.split())
                table[hz] = (a, lu, tf)
    return table


ISO = read_iso226()
ISO_HZ = tuple(sorted(ISO))


def iso_spl(hz, phons):
    """Sound pressure level in dB of a pure tone of the given loudness level (ISO 226:2003, 4.1)."""
    a, lu, tf = ISO[hz]
    af = 4.47e-3 * (10 ** (0.025 * phons) - 1.15) + (0.4 * 10 ** ((tf + lu) / 10 - 9)) ** a
    return 10 / a * math.log10(af) - lu + 94


def prefilter_gain_db(hz, name="ff.32k"):
    """Gain of a listening-condition prefilter at one frequency, in dB (coefficients as applied)."""
    with open(os.path.join(REPO, "data", name)) as f:
        f.readline()
        count = int(f.readline())
        h = np.array([float(v) for v in f.read().split()[:count]]) * float(np.float32(0.9965))
    w = 2 * math.pi * hz / FS
    return 20 * math.log10(abs(np.sum(h * np.exp(-1j * w * np.arange(count)))))


# ---- Signals ---------------------------------------------------------------------------------

def calibration_for(level_db):
    """The whole-number calibration level that puts a tone of this level near FILE_LEVEL_DB."""
    return int(math.floor(level_db - FILE_LEVEL_DB + 0.5))


def tone(hz, level_db, on_s, ramp_s, before_s=0.0, after_s=0.0, calibration_db=None):
    """(16-bit samples, calibration level): a tone of level_db dB SPL, on for on_s seconds (ramps
    included) with raised-cosine ramps of ramp_s, silence before and after.

    The sine is computed with the math library's sin on an argument reduced exactly (n*f taken
    modulo the sampling rate in exact arithmetic), so that every machine writes the same samples.
    """
    cal = calibration_for(level_db) if calibration_db is None else calibration_db
    amplitude = FULL_SCALE * 10 ** ((level_db - cal) / 20)
    n_on = int(round(on_s * FS))
    n_ramp = int(round(ramp_s * FS))
    two_pi = 2 * math.pi
    values = [math.sin(two_pi * ((n * hz) % FS) / FS) for n in range(n_on)]
    for k in range(n_ramp):
        w = 0.5 * (1 - math.cos(math.pi * k / n_ramp))
        values[k] *= w
        values[n_on - 1 - k] *= w
    x = np.rint(amplitude * np.array(values))
    if np.max(np.abs(x)) > FULL_SCALE:
        raise RuntimeError(f"tone of {level_db} dB at a calibration of {cal} dB exceeds full scale")
    samples = np.concatenate((np.zeros(int(round(before_s * FS))), x, np.zeros(int(round(after_s * FS)))))
    return samples.astype(np.int16), cal


def stereo(mono, ears):
    silent = np.zeros_like(mono)
    return np.stack((mono, mono if ears == "both" else silent), axis=1)


# ---- The model -------------------------------------------------------------------------------

_module = None


def model():
    global _module
    if _module is None:
        import kadmire
        _module = kadmire
    return _module


def analyse(samples, cal, prefilter="ff.32k", specific=False):
    """The analysis of a stereo 16-bit signal; clipping anywhere is an error."""
    k = model()
    with warnings.catch_warnings():
        warnings.simplefilter("error", k.ClippingWarning)
        return k.analyse(samples, calibration_db=(cal, cal), filters=prefilter, threads=1, specific=specific)


def steady_maximum(hz, level_db, ears="both", calibration_db=None):
    """(maximum long-term loudness in sones, its loudness level in phons) of a steady tone."""
    x, cal = tone(hz, level_db, STEADY_S, STEADY_RAMP_S, calibration_db=calibration_db)
    m = analyse(stereo(x, ears), cal).maxima
    return m.long_term_sone.value, m.long_term_phon.value


def burst_maximum(hz, level_db, ms, spread=False):
    """(maximum short-term loudness in sones, in phons) of a tone burst of ms milliseconds
    (1-ms ramps included), after 100 ms of silence and followed by 300 ms of silence; with
    spread, also the number of frames whose instantaneous loudness is above half its maximum."""
    x, cal = tone(hz, level_db, ms / 1000, BURST_RAMP_MS / 1000, before_s=0.1, after_s=0.3)
    r = analyse(stereo(x, "both"), cal)
    m = r.maxima
    if spread:
        inst = np.asarray(r.instantaneous_sone)
        return m.short_term_sone.value, m.short_term_phon.value, int(np.count_nonzero(inst > 0.5 * inst.max()))
    return m.short_term_sone.value, m.short_term_phon.value


def bisect_level(f, target, start_db, step_db=5.0):
    """The level L at which the increasing function f(L) reaches target, by bisection to
    LEVEL_TOLERANCE_DB: first a bracket is walked out from start_db in steps that double, then
    halved. Returns (level, number of evaluations)."""
    evaluations = 0

    def g(level):
        nonlocal evaluations
        evaluations += 1
        return f(level) - target

    lo = hi = start_db
    v = g(start_db)
    step = step_db
    if v < 0:
        while v < 0:
            lo, hi = hi, hi + step
            step *= 2
            v = g(hi)
    else:
        while v >= 0:
            lo, hi = lo - step, lo
            step *= 2
            v = g(lo)
            if v < 0:
                break
    while hi - lo > LEVEL_TOLERANCE_DB:
        mid = 0.5 * (lo + hi)
        if g(mid) < 0:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi), evaluations


# ---- The measurements, one job each ----------------------------------------------------------

def job_contour(hz, phons):
    spl = iso_spl(hz, phons)
    _, at_iso = steady_maximum(hz, spl)
    level, n = bisect_level(lambda L: steady_maximum(hz, L)[1], phons, spl - (at_iso - phons))
    return {"iso_db": spl, "phon_at_iso": at_iso, "model_db": level, "runs": n + 1,
            "error_db": rounding_error_db(hz, spl, None)}


def rounding_error_db(hz, level_db, calibration_db):
    """Power of the 16-bit rounding error of a steady tone relative to the tone's, in dB."""
    x, cal = tone(hz, level_db, STEADY_S, STEADY_RAMP_S, calibration_db=calibration_db)
    n = np.arange(len(x))
    exact = FULL_SCALE * 10 ** ((level_db - cal) / 20) * np.array(
        [math.sin(2 * math.pi * ((k * hz) % FS) / FS) for k in range(len(x))])
    # The steady part only: the ramps' rounding is no different, but their tone is weaker.
    steady = (n >= STEADY_RAMP_S * FS) & (n < len(x) - STEADY_RAMP_S * FS)
    err = x[steady] - exact[steady]
    return 10 * math.log10(max(np.mean(err ** 2), 1e-30) / np.mean(exact[steady] ** 2))


def job_fixed_calibration(hz, phons):
    spl = iso_spl(hz, phons)
    _, p = steady_maximum(hz, spl, calibration_db=FIXED_CALIBRATION_DB)
    peak = FULL_SCALE * 10 ** ((spl - FIXED_CALIBRATION_DB) / 20)
    return {"phon": p, "peak_steps": peak, "error_db": rounding_error_db(hz, spl, FIXED_CALIBRATION_DB), "runs": 1}


def job_threshold(hz):
    tf = ISO[hz][2]
    # The criterion: as loud as a 1-kHz tone at its threshold in quiet.
    ref_sone, ref_phon = steady_maximum(1000.0, ISO[1000.0][2])
    level, n1 = bisect_level(lambda L: math.log(max(steady_maximum(hz, L)[0], 1e-300)), math.log(ref_sone), tf)
    # The floor: the lowest level at which the loudness is above the floor of 1.15e-9 sones.
    floor, n2 = bisect_level(lambda L: 1.0 if steady_maximum(hz, L)[0] > FLOOR_SONE else -1.0, 0.0, tf - 20)
    return {"tf_db": tf, "model_db": level, "floor_db": floor, "ref_sone": ref_sone, "ref_phon": ref_phon,
            "runs": 1 + n1 + n2}


def job_width(hz):
    """Equivalent width in Cam of the specific-loudness pattern of a steady tone at the level of
    the ISO 40-phon contour: one ear's loudness divided by its largest specific loudness, in the
    frame at 1 s (before the other ear's inhibition)."""
    x, cal = tone(hz, iso_spl(hz, 40), STEADY_S, STEADY_RAMP_S)
    r = analyse(stereo(x, "both"), cal, specific=True)
    pattern = np.asarray(r.specific[0][1000])
    return {"width_cam": 0.25 * float(np.sum(pattern)) / float(np.max(pattern)), "runs": 1}


def job_growth(level_db):
    s, p = steady_maximum(1000.0, level_db)
    return {"sone": s, "phon": p, "runs": 1}


def job_burst(ms):
    s, p, frames = burst_maximum(1000.0, BURST_DB, ms, spread=True)
    ref_s, ref_p = burst_maximum(1000.0, BURST_DB, 500)
    level, n = bisect_level(lambda L: burst_maximum(1000.0, L, ms)[0], ref_s, BURST_DB + 10 * math.log10(500 / ms))
    return {"sone": s, "phon": p, "frames": frames, "ref_sone": ref_s, "ref_phon": ref_p, "match_db": level,
            "runs": 2 + n}


def job_binaural(level_db):
    s2, p2 = steady_maximum(1000.0, level_db, "both")
    s1, p1 = steady_maximum(1000.0, level_db, "left")
    # The level at which the tone in one ear is as loud as the diotic tone.
    level, n = bisect_level(lambda L: math.log(steady_maximum(1000.0, L, "left")[0]), math.log(s2), level_db + 6)
    return {"diotic_sone": s2, "diotic_phon": p2, "mono_sone": s1, "mono_phon": p1, "match_db": level,
            "runs": 2 + n}


# The broadcast loudness's cases: the test signals of EBU Tech 3341 and 3342 at 48 kHz, as
# (signal, measure, published value, tolerance below, tolerance above, the levels in dBFS of
# two 20-s halves, frequency in Hz, phase in degrees).
BROADCAST_CASES = {
    "I at -23": ("1 kHz, -23 dBFS, both channels", "integrated (LUFS)", -23.0, 0.1, 0.1, (-23, -23), 1000, 0),
    "I at -33": ("1 kHz, -33 dBFS, both channels", "integrated (LUFS)", -33.0, 0.1, 0.1, (-33, -33), 1000, 0),
    "M at -23": ("1 kHz, -23 dBFS, both channels", "max momentary (LUFS)", -23.0, 0.1, 0.1, (-23, -23), 1000, 0),
    "S at -23": ("1 kHz, -23 dBFS, both channels", "max short-term (LUFS)", -23.0, 0.1, 0.1, (-23, -23), 1000, 0),
    "LRA 10": ("1 kHz, -20 then -30 dBFS", "loudness range (LU)", 10.0, 1.0, 1.0, (-20, -30), 1000, 0),
    "LRA 5": ("1 kHz, -20 then -15 dBFS", "loudness range (LU)", 5.0, 1.0, 1.0, (-20, -15), 1000, 0),
    "LRA 20": ("1 kHz, -40 then -20 dBFS", "loudness range (LU)", 20.0, 1.0, 1.0, (-40, -20), 1000, 0),
    "TP 12 kHz": ("12 kHz, samples at -9.03 dBFS, 45 degrees", "true peak (dBTP)", -6.02, 0.4, 0.2, (-6.02, -6.02), 12000, 45),
}
BROADCAST_MEASURE = {"integrated (LUFS)": "integrated_lufs", "max momentary (LUFS)": "max_momentary_lufs",
                     "max short-term (LUFS)": "max_short_term_lufs", "loudness range (LU)": "loudness_range_lu",
                     "true peak (dBTP)": "true_peak_dbtp"}


def job_broadcast(case):
    """A case of BROADCAST_CASES through the library's broadcast loudness meter (libebur128), as
    every front end measures a recording: the signal at 48 kHz in both channels, full scale 1.0."""
    _, measure, _, _, _, (first, second), hz, degrees = BROADCAST_CASES[case]
    fs = 48000
    t = np.arange(20 * fs) / fs
    half = lambda dbfs: 10 ** (dbfs / 20) * np.sin(2 * np.pi * hz * t + np.radians(degrees))
    x = np.concatenate([half(first), half(second)])
    meter = model()._kadmire.BroadcastMeter(2, fs, False)
    meter.add(np.ascontiguousarray(np.stack([x, x], axis=1)))
    m = meter.finish()
    value = max(m["true_peak_dbtp"]) if measure == "true peak (dBTP)" else m[BROADCAST_MEASURE[measure]]
    return {"value": float(value), "runs": 0}


JOBS = {
    "broadcast": job_broadcast,
    "contour": job_contour,
    "fixed": job_fixed_calibration,
    "threshold": job_threshold,
    "growth": job_growth,
    "width": job_width,
    "burst": job_burst,
    "binaural": job_binaural,
}


def run_job(job):
    kind, args = job
    t0 = time.perf_counter()
    out = JOBS[kind](*args)
    out["seconds"] = time.perf_counter() - t0
    return job, out


def job_list(quick):
    """The jobs of the whole page, or of the quick subset; the slowest first."""
    if quick:
        q = QUICK
        contour, threshold, fixed = q["contour"], q["threshold_hz"], q["fixed"]
        burst, binaural, growth = q["burst_ms"], q["binaural_db"], q["growth_db"]
        width = q["width_hz"]
    else:
        contour = [(hz, ph) for ph in CONTOUR_PHONS for hz in ISO_HZ]
        fixed = [(hz, ph) for ph in CONTOUR_PHONS for hz in FIXED_CALIBRATION_HZ]
        threshold, burst, binaural, growth = ISO_HZ, BURST_MS, BINAURAL_DB, GROWTH_DB
        width = [hz for hz in ISO_HZ if hz > 500]
    jobs = [("threshold", (float(hz),)) for hz in threshold]
    jobs += [("contour", (float(hz), ph)) for hz, ph in contour]
    jobs += [("burst", (ms,)) for ms in burst]
    jobs += [("binaural", (float(L),)) for L in binaural]
    jobs += [("fixed", (float(hz), ph)) for hz, ph in fixed]
    jobs += [("growth", (float(L),)) for L in growth]
    jobs += [("width", (float(hz),)) for hz in width]
    # Cheap beside the analyses: every case, in the quick subset too.
    jobs += [("broadcast", (case,)) for case in BROADCAST_CASES]
    return jobs


def compute(jobs, processes):
    results = {}
    with Pool(processes) as pool:
        for job, out in pool.imap_unordered(run_job, jobs):
            results[job] = out
    return results


# ---- The program beside the module ------------------------------------------------------------

def program_check(program):
    """Runs the built program on one tone written as a WAV file and returns (its maximum line,
    the module's maxima printed the program's way, the calibration level)."""
    x, cal = tone(1000.0, 60.0, STEADY_S, STEADY_RAMP_S)
    samples = stereo(x, "both")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "tone.wav")
        with wave.open(path, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(FS)
            w.writeframes(samples.astype("<i2").tobytes())
        # The program writes its working files in its current folder: a folder of its own.
        done = subprocess.run([program, "-i", path, "-c", f"({cal},{cal})", "-F", "(ff.32k,ff.32k)"],
                              cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{program} ended with status {done.returncode}: {done.stderr}")
    line = next(l for l in done.stdout.splitlines() if l.startswith("maximum:"))
    m = analyse(samples, cal).maxima
    mine = "maximum:               |  %7.2f %7.1f | %7.2f %7.1f " % (
        m.short_term_sone.value, m.short_term_phon.value, m.long_term_sone.value, m.long_term_phon.value)
    return line, mine, cal


# ---- Tables ----------------------------------------------------------------------------------

def fmt_hz(hz):
    return f"{hz:g}"


def signed(v, digits=1):
    s = f"{v:+.{digits}f}"
    return "+" + s[1:] if s.startswith("-") and float(s) == 0 else s


def plain(v, digits=1):
    s = f"{v:.{digits}f}"
    return s[1:] if s.startswith("-") and float(s) == 0 else s


def sones(v):
    return f"{v:.3g}" if v < 1 else f"{v:.3f}" if v < 10 else f"{v:.2f}"


class Table:
    """A Markdown table with a name, a first column of row labels and named columns.

    Each cell is given as a function of the results; a cell whose results were not computed
    (the quick subset) is left out of cells() and may not be printed."""

    def __init__(self, name, corner, columns):
        self.name, self.corner, self.columns, self.rows = name, corner, list(columns), []

    def add(self, results, label, cell_functions):
        cells = []
        for f in cell_functions:
            try:
                cells.append(f(results))
            except KeyError:
                cells.append(None)
        self.rows.append((label, cells))

    def markdown(self):
        out = [f"<!-- table: {self.name} -->",
               "| " + " | ".join([self.corner] + self.columns) + " |",
               "|" + "---|" * (len(self.columns) + 1)]
        out += ["| " + " | ".join([label] + cells) + " |" for label, cells in self.rows]
        return "\n".join(out)

    def cells(self):
        return {(label, col): cell for label, row in self.rows for col, cell in zip(self.columns, row)
                if cell is not None}


def contour(results, hz, phons):
    return results[("contour", (float(hz), phons))]


def level_difference(results, hz, phons):
    c = contour(results, hz, phons)
    return c["model_db"] - c["iso_db"]


def iso_sensitivity(hz, phons):
    """How much less level than at 1 kHz a tone needs on an ISO 226:2003 contour, in dB."""
    return iso_spl(1000.0, phons) - iso_spl(hz, phons)


def prefilter_residual(results, hz, phons):
    """The model's contour level minus the prediction from its 1-kHz level and the prefilter."""
    pred = contour(results, 1000, phons)["model_db"] - (prefilter_gain_db(hz) - prefilter_gain_db(1000.0))
    return contour(results, hz, phons)["model_db"] - pred


def contour_tables():
    hz_cols = [fmt_hz(h) for h in ISO_HZ]
    levels = Table("contour-levels", "Hz", [f"{p} phon {who}" for p in CONTOUR_PHONS for who in ("ISO", "model")])
    diff = Table("contour-level-differences", "phon \\ Hz", hz_cols)
    at_iso = Table("contour-loudness-at-iso", "phon \\ Hz", hz_cols)
    return levels, diff, at_iso


def fill_contour_tables(results):
    levels, diff, at_iso = contour_tables()
    for h in ISO_HZ:
        cells = []
        for p in CONTOUR_PHONS:
            cells += [lambda r, h=h, p=p: plain(contour(r, h, p)["iso_db"]),
                      lambda r, h=h, p=p: plain(contour(r, h, p)["model_db"])]
        levels.add(results, fmt_hz(h), cells)
    for p in CONTOUR_PHONS:
        diff.add(results, str(p), [lambda r, h=h, p=p: signed(level_difference(r, h, p)) for h in ISO_HZ])
        at_iso.add(results, str(p), [lambda r, h=h, p=p: signed(contour(r, h, p)["phon_at_iso"] - p) for h in ISO_HZ])
    return [levels, diff, at_iso]


def prefilter_table(results):
    t = Table("contour-prefilter", "Hz", ["ff.32k gain re 1 kHz (dB)", "ISO 60-phon contour re 1 kHz (dB)"]
              + [f"{p} phon: model minus prediction (dB)" for p in CONTOUR_PHONS]
              + ["pattern width at 40 phons (Cam)"])
    for h in (h for h in ISO_HZ if h > 500):
        t.add(results, fmt_hz(h),
              [lambda r, h=h: signed(prefilter_gain_db(h) - prefilter_gain_db(1000.0)),
               lambda r, h=h: signed(iso_sensitivity(h, 60))]
              + [lambda r, h=h, p=p: signed(prefilter_residual(r, h, p)) for p in CONTOUR_PHONS]
              + [lambda r, h=h: f"{r[('width', (float(h),))]['width_cam']:.2f}"])
    return t


def fixed_tables(results):
    cols = [fmt_hz(h) for h in FIXED_CALIBRATION_HZ]
    t = Table("contour-fixed-calibration", "phon \\ Hz", cols)
    steps = Table("contour-fixed-calibration-peaks", "phon \\ Hz", cols)
    err = Table("contour-fixed-calibration-rounding", "phon \\ Hz", cols)
    f = lambda r, h, p: r[("fixed", (float(h), p))]
    for p in CONTOUR_PHONS:
        t.add(results, str(p), [lambda r, h=h, p=p: signed(f(r, h, p)["phon"] - p) for h in FIXED_CALIBRATION_HZ])
        steps.add(results, str(p), [lambda r, h=h, p=p: f"{f(r, h, p)['peak_steps']:.0f}" if f(r, h, p)["peak_steps"] >= 10
                                    else f"{f(r, h, p)['peak_steps']:.2f}" for h in FIXED_CALIBRATION_HZ])
        err.add(results, str(p), [lambda r, h=h, p=p: plain(f(r, h, p)["error_db"], 0) for h in FIXED_CALIBRATION_HZ])
    return [t, steps, err]


def threshold_table(results):
    t = Table("threshold", "Hz", ["T_f (dB SPL)", "model (dB SPL)", "model minus T_f (dB)",
                                  "loudness leaves the floor (dB SPL)"])
    th = lambda r, h: r[("threshold", (float(h),))]
    for h in ISO_HZ:
        t.add(results, fmt_hz(h), [lambda r, h=h: plain(th(r, h)["tf_db"]),
                                   lambda r, h=h: plain(th(r, h)["model_db"]),
                                   lambda r, h=h: signed(th(r, h)["model_db"] - th(r, h)["tf_db"]),
                                   lambda r, h=h: plain(th(r, h)["floor_db"])])
    return t


def growth_reference(level_db):
    return 2 ** ((level_db - 40) / 10)


def growth_table(results):
    t = Table("growth", "dB SPL", ["model (sones)", "model (phons)", "2^((L-40)/10) (sones)", "model / relation"])
    g = lambda r, L: r[("growth", (float(L),))]
    for L in GROWTH_DB:
        t.add(results, f"{L:g}", [lambda r, L=L: sones(g(r, L)["sone"]), lambda r, L=L: plain(g(r, L)["phon"]),
                                  lambda r, L=L: sones(growth_reference(L)),
                                  lambda r, L=L: f"{g(r, L)['sone'] / growth_reference(L):.3f}"])
    return t


def attack_alone(ms):
    """Maximum of the short-term smoother's output for a rectangular pulse of ms frames of
    constant instantaneous loudness, relative to a long one: 1 - 0.955^ms."""
    return 1 - 0.955 ** ms


def burst_table(results):
    t = Table("temporal-integration", "ms", ["max short-term (sones)", "relative to 500 ms", "phons minus 500 ms",
                                             "short-term smoother alone", "instantaneous above half its maximum (ms)",
                                             "level as loud as 500 ms at 70 dB", "equal energy"])
    b = lambda r, ms: r[("burst", (ms,))]
    for ms in BURST_MS:
        t.add(results, str(ms), [lambda r, ms=ms: sones(b(r, ms)["sone"]),
                                 lambda r, ms=ms: f"{b(r, ms)['sone'] / b(r, ms)['ref_sone']:.3f}",
                                 lambda r, ms=ms: signed(b(r, ms)["phon"] - b(r, ms)["ref_phon"]),
                                 lambda r, ms=ms: b(r, ms) and f"{attack_alone(ms) / attack_alone(500):.3f}",
                                 lambda r, ms=ms: str(b(r, ms)["frames"]),
                                 lambda r, ms=ms: plain(b(r, ms)["match_db"]),
                                 lambda r, ms=ms: b(r, ms) and plain(BURST_DB + 10 * math.log10(500 / ms))])
    return t


def binaural_table(results):
    t = Table("binaural", "dB SPL", ["diotic (sones)", "one ear (sones)", "ratio", "phons, diotic minus one ear",
                                     "one-ear level as loud as diotic (dB SPL)", "level difference (dB)"])
    b = lambda r, L: r[("binaural", (float(L),))]
    for L in BINAURAL_DB:
        t.add(results, f"{L:g}", [lambda r, L=L: sones(b(r, L)["diotic_sone"]), lambda r, L=L: sones(b(r, L)["mono_sone"]),
                                  lambda r, L=L: f"{b(r, L)['diotic_sone'] / b(r, L)['mono_sone']:.3f}",
                                  lambda r, L=L: signed(b(r, L)["diotic_phon"] - b(r, L)["mono_phon"]),
                                  lambda r, L=L: plain(b(r, L)["match_db"]),
                                  lambda r, L=L: signed(b(r, L)["match_db"] - L)])
    return t


def broadcast_table(results):
    t = Table("broadcast", "case", ["signal", "measure", "published", "within", "KADMIRE"])
    for case, (signal, measure, published, below, above, *_) in BROADCAST_CASES.items():
        within = f"±{below:g}" if below == above else f"+{above:g} / −{below:g}"
        t.add(results, case, [lambda r: signal, lambda r: measure, lambda r: f"{published:.2f}", lambda r: within,
                              lambda r, case=case: f"{r[('broadcast', (case,))]['value']:.2f}"])
    return t


def all_tables(results):
    tables = fill_contour_tables(results) + [prefilter_table(results)] + fixed_tables(results)
    tables += [threshold_table(results), growth_table(results), burst_table(results), binaural_table(results)]
    tables += [broadcast_table(results)]
    return {t.name: t for t in tables}


def parse_page_tables(text):
    """{table name: {(row label, column): cell}} of the tables marked in a page."""
    tables = {}
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = re.fullmatch(r"<!-- table: (\S+) -->", line.strip())
        if not m:
            continue
        header = [c.strip() for c in lines[i + 1].strip().strip("|").split("|")]
        cells = {}
        for row in lines[i + 3:]:
            if not row.startswith("|"):
                break
            values = [c.strip() for c in row.strip().strip("|").split("|")]
            cells.update({(values[0], col): v for col, v in zip(header[1:], values[1:])})
        tables[m.group(1)] = cells
    return tables


def same_cell(mine, page):
    """Equal, or numbers that differ by at most one unit of their last digit (a value that lies
    on a rounding boundary may round either way on another machine)."""
    if mine == page:
        return True
    try:
        a, b = float(mine), float(page)
    except ValueError:
        return False
    digits = len(mine.split(".")[1]) if "." in mine else 0
    return abs(a - b) <= 10 ** -digits * 1.0001


# ---- Figures ---------------------------------------------------------------------------------

def figures(results, out_dir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    plt.rcParams.update({"font.size": 10, "axes.grid": True, "grid.alpha": 0.3})
    os.makedirs(out_dir, exist_ok=True)
    hz = np.array(ISO_HZ)
    colours = {20: "tab:blue", 40: "tab:green", 60: "tab:orange", 80: "tab:red"}

    fig, (a1, a2) = plt.subplots(1, 2, figsize=(11, 4.6))
    for p in CONTOUR_PHONS:
        iso = [results[("contour", (h, p))]["iso_db"] for h in ISO_HZ]
        mod = [results[("contour", (h, p))]["model_db"] for h in ISO_HZ]
        a1.semilogx(hz, iso, "-", color=colours[p], label=f"{p} phon, ISO 226:2003")
        a1.semilogx(hz, mod, "o--", color=colours[p], ms=3.5, label=f"{p} phon, model")
        a2.semilogx(hz, np.array(mod) - np.array(iso), "o-", color=colours[p], ms=3.5, label=f"{p} phon")
    tf = [ISO[h][2] for h in ISO_HZ]
    th = [results[("threshold", (h,))]["model_db"] for h in ISO_HZ]
    a1.semilogx(hz, tf, "-", color="0.4", label="threshold T_f")
    a1.semilogx(hz, th, "o--", color="0.4", ms=3.5, label="model threshold")
    a1.set(xlabel="frequency (Hz)", ylabel="sound pressure level (dB SPL)",
           title="Equal-loudness contours, frontal free field")
    a1.legend(fontsize=7, ncol=2)
    a2.axhline(0, color="k", lw=0.8)
    a2.set(xlabel="frequency (Hz)", ylabel="model level minus ISO 226:2003 (dB)",
           title="Difference of the levels")
    a2.legend(fontsize=8)
    for a in (a1, a2):
        a.set_xticks([20, 50, 100, 200, 500, 1000, 2000, 5000, 10000])
        a.set_xticklabels(["20", "50", "100", "200", "500", "1k", "2k", "5k", "10k"])
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "equal_loudness.png"), dpi=90)
    plt.close(fig)

    fig, a = plt.subplots(figsize=(7, 4.6))
    L = np.array(GROWTH_DB, dtype=float)
    s = [results[("growth", (x,))]["sone"] for x in L]
    a.semilogy(L, s, "o-", ms=4, label="model, 1 kHz, frontal free field, both ears")
    a.semilogy(L, [growth_reference(x) for x in L], "k--", lw=1,
               label="1 sone at 40 phon, doubling per 10 phon (extended below 40)")
    a.set(xlabel="level (dB SPL)", ylabel="loudness (sones)", title="Loudness growth at 1 kHz")
    a.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "loudness_growth.png"), dpi=90)
    plt.close(fig)

    fig, (a1, a2) = plt.subplots(1, 2, figsize=(11, 4.4))
    ms = np.array(BURST_MS, dtype=float)
    rel = [results[("burst", (m,))]["sone"] / results[("burst", (m,))]["ref_sone"] for m in BURST_MS]
    a1.semilogx(ms, rel, "o-", ms=4, label="model")
    a1.semilogx(ms, [attack_alone(m) / attack_alone(500) for m in BURST_MS], "k--", lw=1,
                label="short-term smoother alone, 1 - 0.955^D")
    a1.set(xlabel="burst duration D (ms)", ylabel="max short-term loudness / that of 500 ms",
           title="Bursts at 70 dB SPL, 1 kHz")
    a1.legend(fontsize=8)
    match = [results[("burst", (m,))]["match_db"] for m in BURST_MS]
    a2.semilogx(ms, match, "o-", ms=4, label="model")
    a2.semilogx(ms, [BURST_DB + 10 * math.log10(500 / m) for m in BURST_MS], "k--", lw=1,
                label="equal energy (10 dB per tenfold duration)")
    a2.set(xlabel="burst duration D (ms)", ylabel="level (dB SPL)", title="Level as loud as 500 ms at 70 dB")
    a2.legend(fontsize=8)
    for a in (a1, a2):
        a.set_xticks(BURST_MS)
        a.set_xticklabels([str(m) for m in BURST_MS])
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "temporal_integration.png"), dpi=90)
    plt.close(fig)

    fig, (a1, a2) = plt.subplots(1, 2, figsize=(11, 4.4))
    L = np.array(BINAURAL_DB, dtype=float)
    a1.semilogy(L, [results[("binaural", (x,))]["diotic_sone"] for x in L], "o-", ms=4, label="both ears (diotic)")
    a1.semilogy(L, [results[("binaural", (x,))]["mono_sone"] for x in L], "s-", ms=4, label="one ear")
    a1.set(xlabel="level (dB SPL)", ylabel="loudness (sones)", title="1-kHz tone, frontal free field")
    a1.legend(fontsize=8)
    a2.plot(L, [results[("binaural", (x,))]["diotic_sone"] / results[("binaural", (x,))]["mono_sone"] for x in L],
            "o-", ms=4, color="tab:blue", label="loudness ratio, diotic / one ear")
    a2.axhline(2, color="tab:blue", ls="--", lw=1, label="complete summation: ratio 2")
    a2.set(xlabel="level of the diotic tone (dB SPL)", ylabel="loudness ratio", ylim=(1, 2.2),
           title="Binaural summation")
    a3 = a2.twinx()
    a3.plot(L, [results[("binaural", (x,))]["match_db"] - x for x in L], "s-", ms=4, color="tab:red",
            label="one-ear level minus diotic level for equal loudness")
    a3.set(ylabel="level difference (dB)", ylim=(0, 8))
    a3.grid(False)
    h1, l1 = a2.get_legend_handles_labels()
    h2, l2 = a3.get_legend_handles_labels()
    a2.legend(h1 + h2, l1 + l2, fontsize=8, loc="lower center")
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "binaural_summation.png"), dpi=90)
    plt.close(fig)


# ---- The page --------------------------------------------------------------------------------

def span(lo, hi, digits=1):
    """'a to b', or 'a' when both print alike."""
    a, b = f"{lo:.{digits}f}", f"{hi:.{digits}f}"
    return a if a == b else f"{a} to {b}"


BROADCAST_SECTION = """## 6. Broadcast loudness: EBU Tech 3341 and 3342

**Data.** The test signals of EBU Tech 3341 (loudness metering) and 3342 (loudness range) with
their published values and tolerances. **Conditions.** Each signal is generated at 48 kHz in
both channels of a stereo signal, in two 20-s halves at the levels given (one level for the
steady tones), and measured by the library's broadcast loudness meter (libebur128), the one
every front end uses on a recording at its own rate: the integrated loudness gated as BS.1770
gates it, the largest momentary (400 ms) and short-term (3 s) loudness taken every 100 ms, the
loudness range of the short-term loudness, and the true peak four times oversampled.

{table}

Every case lies within its tolerance. The steady tones read 0.01 LU above their level, and the
12-kHz sine's true peak {tp} dB above its crest: the oversampling filter's own ripple, which
the document's tolerance (+0.2 / −0.4 dB) allows for. The tests check the same cases through
`kadmire-batch` and the Python module, and the integrated loudness of recordings of several
rates and channel counts against ffmpeg's `ebur128` filter (within 0.1 LU; 0.005 LU apart).
"""


def page(results, tables, check, runtime, processes):
    r = results
    line, _, check_cal = check
    c = lambda h, p: contour(r, h, p)
    d = lambda h, p: level_difference(r, h, p)
    at = lambda h, p: c(h, p)["phon_at_iso"] - p
    gain = lambda h: prefilter_gain_db(float(h)) - prefilter_gain_db(1000.0)
    mid_hz = [h for h in ISO_HZ if 630 <= h <= 8000]
    resid = {(h, p): prefilter_residual(r, h, p) for h in mid_hz for p in CONTOUR_PHONS}
    worst_resid = max(resid, key=lambda k: abs(resid[k]))
    band = [h for h in ISO_HZ if 2000 <= h <= 5000]
    band_gain = max(gain(h) for h in band)
    width = lambda h: r[("width", (float(h),))]["width_cam"]
    band_gain_hz = max(band, key=gain)
    band_less = [-d(h, p) for h in band for p in CONTOUR_PHONS]
    spread = lambda h, src: (iso_spl(h, 80) - iso_spl(h, 20)) if src == "iso" else (c(h, 80)["model_db"] - c(h, 20)["model_db"])
    th = lambda h: r[("threshold", (float(h),))]
    th_diff = [th(h)["model_db"] - th(h)["tf_db"] for h in ISO_HZ if h >= 40]
    floor_gap = [th(h)["model_db"] - th(h)["floor_db"] for h in ISO_HZ]
    g = lambda L: r[("growth", (float(L),))]
    ratio = lambda L: g(L)["sone"] / growth_reference(L)
    b = lambda ms: r[("burst", (ms,))]
    rel = lambda ms: b(ms)["sone"] / b(ms)["ref_sone"]
    bi = lambda L: r[("binaural", (float(L),))]
    ratios = [bi(L)["diotic_sone"] / bi(L)["mono_sone"] for L in BINAURAL_DB]
    lvl = {L: bi(L)["match_db"] - L for L in BINAURAL_DB}
    fx = lambda h, p: r[("fixed", (float(h), p))]
    fixed_dev = {(h, p): (fx(h, p)["phon"] - p) - at(h, p) for h in FIXED_CALIBRATION_HZ for p in CONTOUR_PHONS}
    dev_row = lambda p: max(abs(fixed_dev[(h, p)]) for h in FIXED_CALIBRATION_HZ)
    err_page = max(c(h, p)["error_db"] for h in ISO_HZ for p in CONTOUR_PHONS)
    runs = sum(v["runs"] for v in r.values())
    T = lambda name: tables[name].markdown()

    return f"""# How the model's predictions compare with published data

This page sets the loudness that KADMIRE computes beside published psychoacoustic data and
beside the model's own definitions, and says where and why they differ. Everything on it, the
tables and the figures, is written by one script, `tools/validation.py`, from a build tree:

```sh
cmake -S . -B build && cmake --build build -j
python3 tools/validation.py --build build          # this page and docs/validation/*.png
python3 tools/validation.py --build build --quick  # recomputes a few cells and compares them
```

The script needs Python 3 with NumPy and matplotlib and the Python module of the build
(`build/python`). Its last full run made {runs} analyses in {runtime:.0f} s with {processes}
analyses side by side. The tests run the quick mode (`validation_page`), which fails when
a cell of this page is no longer what the program computes.

**Conditions common to every comparison.** Pure tones are written as 16-bit stereo signals at
32000 Hz and analysed by the Python module, which computes what the `kadmire` program prints:
the script runs the program once, on a 1-kHz tone at 60 dB SPL with `-c "({check_cal},{check_cal})"
-F "(ff.32k,ff.32k)"`, and the module's maxima printed the program's way are the program's line,
`{line.strip()}`. Both ears are filtered with the frontal free-field prefilter `ff.32k`, the
condition of the published data. The calibration level is a whole number of dB, as on the
program's command line, chosen with the level of each tone so that the tone is written 15 dB
(within half a dB) below full scale; the 16-bit rounding of the samples then lies at least
{-err_page:.0f} dB below the tone, whatever the level it stands for (at every tone of section 1;
the last section shows what happens otherwise). Steady tones last 1.5 s with 20-ms raised-cosine ramps, and their loudness
is the maximum of the long-term loudness, as in the report's `maximum:` line. Levels "found by
bisection" are searched on the level of the tone to {LEVEL_TOLERANCE_DB} dB.

## 1. Equal-loudness contours

**Data.** ISO 226:2003, Table 1: the parameters of the normal equal-loudness-level contours
for frontal free-field, binaural listening at the 29 preferred frequencies from 20 Hz to
12.5 kHz, and its formula for the level of a contour (`data/equal-loudness-2003.tsv`,
`data/README.md`). **Conditions.** At each frequency, the level at which the model's loudness
level is 20, 40, 60 and 80 phons, found by bisection.

![Equal-loudness contours of ISO 226:2003 and of the model, and their differences](validation/equal_loudness.png)

Sound pressure level (dB SPL) of each contour, ISO 226:2003 and the model:

{T("contour-levels")}

The model's level minus ISO 226:2003's, in dB (negative: the model hears the tone as louder
and needs less level):

{T("contour-level-differences")}

The same comparison on the other axis: the model's loudness level at the sound pressure level
of each ISO contour, minus the contour's loudness level, in phons:

{T("contour-loudness-at-iso")}

**Where the model departs, and why.** At 1 kHz the model gives each contour's loudness level
within {max(abs(at(1000, p)) for p in CONTOUR_PHONS):.2f} phon: its phon scale is that of a
1-kHz tone. Above 500 Hz the model's threshold excitation (3.63 dB), its compressive exponent
(0.2) and its other constants are the same at every frequency, so a tone's frequency changes
its loudness mainly through the prefilter, the average transfer from the free field to the
eardrum plus the transmission of the middle ear. The table below predicts each contour level
from 630 Hz to 12.5 kHz as the model's 1-kHz level minus the gain of `ff.32k` relative to
1 kHz: from 630 Hz to 8 kHz the prediction holds within {abs(resid[worst_resid]):.1f} dB at
every level, largest at {fmt_hz(worst_resid[0])} Hz, {worst_resid[1]} phons. What is left follows
the width of the tone's specific-loudness pattern (the last column: one ear's loudness divided by
its largest specific loudness, at the ISO 40-phon level), {width(1000):.2f} Cam at 1 kHz and
{max(width(h) for h in band):.2f} Cam at {fmt_hz(max(band, key=width))} Hz: above 2.5 kHz the analysis
windows are 4 ms long, and above 4 kHz 2 ms, and the main lobe of their spectrum of a tone is
1 or 2 kHz wide, wider than an auditory filter there (about 0.46 kHz at 4 kHz); the same
excitation spread over a wider pattern is louder. The
model's contours therefore take the shape of the prefilter, and where the prefilter and
ISO 226:2003 differ, so does the model: from 2 to 5 kHz `ff.32k` raises the sound by up to
{band_gain:.1f} dB relative to 1 kHz (at {fmt_hz(band_gain_hz)} Hz), while the ISO 60-phon contour
there lies at most {max(iso_sensitivity(h, 60) for h in band):.1f} dB below its 1-kHz level, and the model needs {span(min(band_less), max(band_less))} dB
less level than ISO 226:2003. Above 8 kHz the differences grow with level (at 12.5 kHz from
{d(12500, 20):+.1f} dB at 20 phons to {d(12500, 80):+.1f} dB at 80 phons): the excitation grid
ends at 39 Cam (15.1 kHz) and the analysis keeps no component above 14.98 kHz, so the spread of
excitation above the tone, which grows with level and carries much of the growth of loudness,
is cut off, and loudness grows more slowly with level than at 1 kHz.

{T("contour-prefilter")}

Below 500 Hz the model adds a frequency dependence of its own: its threshold excitation rises
towards low frequencies (from 3.6 dB at 500 Hz to about 28 dB at 50 Hz), the gain at low levels
falls with it and the compressive exponent grows (to about 0.27 at 50 Hz), so that loudness
grows faster with level. Its contours are therefore closer together than at 1 kHz (from 20 to
80 phons: {spread(63, "model"):.1f} dB at 63 Hz, against 60 dB at 1 kHz), but not as close as
ISO 226:2003's ({spread(63, "iso"):.1f} dB at 63 Hz): at 63 Hz the model needs {-d(63, 20):.1f} dB
less level than ISO for 20 phons and {d(63, 80):.1f} dB more for 80 phons. At 20 to 31.5 Hz the
tone lies below the lowest auditory filter of the model (47.5 Hz, 1.75 Cam); it is heard through
those filters' lower skirts and through the 2048-point spectrum, whose bins lie 15.6 Hz apart
and spread a 20-Hz tone into the bins at 31 and 47 Hz, and the contours depart most there
({d(20, 20):+.1f} dB at 20 phons, {d(20, 80):+.1f} dB at 80 phons, 20 Hz).

**Diffuse field.** ISO 226:2003 gives contours for the frontal free field only, and the project
holds no published equal-loudness data for a diffuse field, so the diffuse-field prefilter
`df.32k` (the program's default) is not compared with data on this page.

## 2. Threshold in quiet

**Data.** The threshold of hearing `T_f` of ISO 226:2003 (binaural, frontal free field).
**Conditions.** The model's threshold is taken as the level at which a tone is as loud as a
1-kHz tone at its threshold (`T_f` = 2.4 dB SPL: {th(1000)["ref_sone"]:.4f} sones,
{th(1000)["ref_phon"]:.1f} phons in the model), found by bisection. The last column is the lowest
level at which the model's loudness rises above its floor (1.15e-9 sones, printed as −25 phons),
found by bisection too.

{T("threshold")}

**Where the model departs, and why.** From 40 Hz upwards the model's threshold differs from
`T_f` by {min(th_diff):+.1f} to {max(th_diff):+.1f} dB. It follows the contours: above 500 Hz the
threshold excitation is one constant and the threshold takes the shape of the prefilter; below
500 Hz the model's table of threshold excitation takes over, and below 40 Hz the tone lies under
the lowest auditory filter as in section 1 ({th(20)["model_db"] - th(20)["tf_db"]:+.1f} dB at
20 Hz). The floor is no threshold: the loudness leaves it {span(min(floor_gap), max(floor_gap), 0)} dB
below the model's threshold. The model sets the specific loudness at a point of the excitation
pattern to zero only while the excitation is more than 30 dB below the threshold excitation;
above that it computes a small loudness that falls steeply below threshold, and the total
passes 1.15e-9 sones well before the tone reaches threshold.

## 3. Loudness growth at 1 kHz

**Data.** The relation that defines the model's sone scale: 1 sone at 40 phons and twice the
loudness for every 10 phons more (at 1 kHz a tone's loudness level in phons is its level in dB
SPL). Below 40 phons the doubling is not part of the relation; the figure extends it only to
show the departure. **Conditions.** Steady 1-kHz tones from 10 to 100 dB SPL.

![Loudness of a 1-kHz tone against its level](validation/loudness_growth.png)

{T("growth")}

**Where the model departs, and why.** From 40 to 100 dB the model's loudness lies within
{max(abs(ratio(L) - 1) for L in GROWTH_DB if L >= 40) * 100:.0f} % of the relation
({span(min(ratio(L) for L in GROWTH_DB if L >= 40), max(ratio(L) for L in GROWTH_DB if L >= 40), 3)} times
its value): the specific loudness grows as the power 0.2 of the excitation, and the excitation
pattern widens with level as the lower skirts of the auditory filters become shallower, which
together give about a doubling per 10 dB; the ripple of a few per cent is the balance of the two.
Below 40 dB the loudness falls faster than the doubling rule: {g(20)["sone"]:.3f} sones at 20 dB
against {growth_reference(20):.3f}, {g(10)["sone"]:.4f} at 10 dB against {growth_reference(10):.3f}.
Near threshold the excitation is small beside the additive constant of the specific-loudness
function, (G E + A)^0.2 − A^0.2, which then grows almost in proportion to the excitation rather
than as its power 0.2. The loudness level in phons stays within
{max(abs(g(L)["phon"] - L) for L in GROWTH_DB):.2f} phon of the level at every level: the model's
table from sones to phons follows its own 1-kHz growth, low-level steepening included.

## 4. Temporal integration

**Data.** The project holds no listening data on the loudness of short sounds, so the model is
set against two references: the short-term smoother alone (the largest output, 1 − 0.955^D, of a
one-pole smoother with the attack coefficient 0.045 per millisecond, driven by a rectangular pulse
of D ms), and equal energy (a burst ten times shorter needs 10 dB more), the limit of complete
integration. **Conditions.** 1-kHz tone bursts of 5 to 500 ms (1-ms ramps included) at 70 dB SPL,
after 100 ms of silence; the loudness is the maximum of the short-term loudness, and the level at
which each burst is as loud as a 500-ms burst at 70 dB is found by bisection.

![Loudness of short tone bursts](validation/temporal_integration.png)

{T("temporal-integration")}

**Where the model departs, and why.** The short-term loudness follows the instantaneous loudness
with an attack time constant of about 22 ms, so the maximum grows with duration up to about
100 ms ({rel(100) * 100:.1f} % of the 500-ms loudness) and hardly beyond. For the shortest
bursts the model is louder than the smoother alone predicts ({rel(5):.3f} against
{attack_alone(5) / attack_alone(500):.3f} at 5 ms): the spectral analysis at 1 kHz uses a
512-sample (16 ms) window, so the instantaneous loudness of a 5-ms burst lasts
{b(5)["frames"]} ms above half its maximum, and the smoother integrates over that longer time.
The level that makes a burst as loud as the 500-ms burst rises by
{b(10)["match_db"] - b(100)["match_db"]:.1f} dB from 100 to 10 ms, against 10 dB for equal energy:
the model integrates less than completely below 100 ms and not at all above it.

## 5. Binaural summation

**Data.** The project holds no listening data on binaural loudness; the reference is complete
summation (a tone in both ears twice as loud as in one ear). **Conditions.** A steady 1-kHz tone,
the same in both ears (diotic) or in the left ear with the right ear silent, at 20 to 100 dB
SPL; the level in one ear that is as loud as the diotic tone is found by bisection.

![Loudness of a tone in both ears and in one ear](validation/binaural_summation.png)

{T("binaural")}

**Where the model departs, and why.** The model sums the two ears partially: the diotic tone is
{span(min(ratios), max(ratios), 3)} times as loud as the tone in one ear, at every level, not
twice. The ratio is built into the binaural inhibition: each ear's specific loudness is divided
by a factor between 1 (the other ear much weaker) and 2 (much stronger), computed from the ratio
of the two ears' patterns smoothed over the Cam scale; equal patterns give 4/3 in each ear, so
the two ears together are 2 × 3/4 = 1.5 times one ear alone, whatever the level. The level
difference that makes the one-ear tone as loud ({span(min(lvl.values()), max(lvl.values()))} dB)
varies with level only through the growth of loudness with level (section 3): largest where
loudness grows most slowly ({max(lvl.values()):+.1f} dB at {max(lvl, key=lvl.get):g} dB SPL),
smallest near threshold ({lvl[20.0]:+.1f} dB at 20 dB SPL), where it grows fastest.

{BROADCAST_SECTION.format(table=T("broadcast"), tp=f"{r[('broadcast', ('TP 12 kHz',))]['value'] + 6.02:.1f}")}
## What a fixed calibration of 110 dB does to the low contours

A first measurement of the contours wrote every tone at its level below a fixed calibration of
{FIXED_CALIBRATION_DB} dB SPL, whatever that level was. Its differences (the model's loudness
level at the ISO contour's level minus the contour), computed again here that way:

{T("contour-fixed-calibration")}

The peak of those tones in 16-bit steps, and the power of their 16-bit rounding error relative to
the tone, in dB:

{T("contour-fixed-calibration-peaks")}

{T("contour-fixed-calibration-rounding")}

Set beside the table of section 1 (the same quantity with the calibration chosen with the
level), the rows differ by at most {dev_row(80):.1f} phon at 80 phons, {dev_row(60):.1f} at
60 phons, {dev_row(40):.1f} at 40 phons and {dev_row(20):.1f} at 20 phons. The analysis keeps
every spectral component within 60 dB of the strongest one, so the rounding error of a tone that
is only some tens of steps high enters the analysis with the tone; at 20 phons the tones are one
or a few 16-bit steps high, the rounding error is nearly as strong as the tone, and the program
analyses a distorted sound whose loudness says nothing about the model. A recording meant to stand for a quiet sound needs a
calibration level that keeps it well above the 16-bit floor, as section 1 does.
"""


# ---- Main ------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"), help="build tree (default: build)")
    ap.add_argument("--quick", action="store_true", help="compute a few cells and compare them with the page")
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), help="analyses side by side")
    ap.add_argument("--program", help="the kadmire program (default: BUILD/kadmire)")
    ap.add_argument("--python", help="the folder of the Python package kadmire (default: BUILD/python)")
    ap.add_argument("--page", default=os.path.join(REPO, "docs", "validation.md"), help="the page")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.abspath(args.program or os.path.join(build, "kadmire"))
    package = os.path.abspath(args.python or os.path.join(build, "python"))
    # The workers import the module too: through sys.path (forked) and PYTHONPATH.
    sys.path.insert(0, package)
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (package, os.environ.get("PYTHONPATH")) if p)
    try:
        model()
    except ImportError as e:
        raise SystemExit(f"the Python module kadmire in {package} cannot be imported ({e}): build it first")

    t0 = time.perf_counter()
    check = program_check(program)
    if check[0].strip() != check[1].strip():
        raise SystemExit(f"the program and the module disagree:\n  program: {check[0]}\n  module:  {check[1]}")
    results = compute(job_list(args.quick), args.jobs)
    tables = all_tables(results)
    runtime = time.perf_counter() - t0
    runs = sum(v["runs"] for v in results.values())

    if args.quick:
        try:
            with open(args.page) as f:
                on_page = parse_page_tables(f.read())
        except FileNotFoundError:
            raise SystemExit(f"{args.page} is missing: run tools/validation.py without --quick")
        stale = []
        for name, t in tables.items():
            for key, cell in t.cells().items():
                page_cell = on_page.get(name, {}).get(key)
                if page_cell is None or not same_cell(cell, page_cell):
                    stale.append(f"  table {name}, row {key[0]}, column {key[1]}: computed {cell}, page {page_cell}")
        print(f"quick check: {sum(len(t.cells()) for t in tables.values())} cells, {runs} analyses in "
              f"{runtime:.1f} s on {args.jobs} processes")
        if stale:
            print(f"{args.page} is stale (run python3 tools/validation.py --build BUILD to rebuild it):")
            print("\n".join(stale))
            return 1
        print("the page matches the program")
        return 0

    figures(results, os.path.join(os.path.dirname(args.page), "validation"))
    with open(args.page, "w") as f:
        f.write(page(results, tables, check, runtime, args.jobs))
    print(f"wrote {args.page}: {runs} analyses in {runtime:.0f} s on {args.jobs} processes "
          f"(figures {time.perf_counter() - t0 - runtime:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
