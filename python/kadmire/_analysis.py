"""The analysis from Python: arguments checked and converted, the compiled stream run, results."""

from __future__ import annotations

import numbers
import os
import warnings
from typing import Optional, Tuple

import numpy as np

from . import _kadmire
from ._result import Frames, InputFile, Result, SERIES, ChannelLevels, FirClipping, Maxima, Maximum

SAMPLE_RATE_HZ = _kadmire.sample_rate_hz
# A coefficient file holds at most this many coefficients; arrays are held to the same bound.
MAX_COEFFICIENTS = _kadmire.max_prefilter_coefficients
# Sample frames read from a file per call of the reader (one second).
_PIECE_FRAMES = SAMPLE_RATE_HZ
# The program's own input format, named as the recording reader names formats.
_PROGRAM_FORMAT = "WAV (Microsoft), Signed 16 bit PCM"
# The defaults of every front end, from the library: the calibration level (dB SPL for full
# scale), the discard range (dB) and the prefilter of each ear.
DEFAULT_CALIBRATION_DB = _kadmire.default_calibration_db
DEFAULT_DISCARD_DB = _kadmire.default_discard_db
DEFAULT_FILTER = _kadmire.default_prefilter_name
_DEFAULT_CALIBRATION = (DEFAULT_CALIBRATION_DB, DEFAULT_CALIBRATION_DB)

class ClippingWarning(UserWarning):
    """Samples beyond the 16-bit range were clipped (float input, a file's conversion to 16
    bits, or a prefilter's output)."""


# ---- Arguments -------------------------------------------------------------------------------

def _is_real(x) -> bool:
    return isinstance(x, numbers.Real) and not isinstance(x, bool)


def _real(name: str, x) -> float:
    if not _is_real(x):
        raise TypeError(f"{name} must be a number, not {type(x).__name__}")
    v = float(x)
    if not np.isfinite(v):
        raise ValueError(f"{name} must be finite, not {v}")
    return v


def _calibration(calibration_db) -> Tuple[float, float]:
    """A pair (left, right) of levels in dB SPL, one per channel, as kadmire-batch --calibration
    L,R takes them (decimal dB); one number is the level of both channels."""
    if _is_real(calibration_db):
        calibration_db = (calibration_db, calibration_db)
    try:
        pair = tuple(calibration_db)
    except TypeError:
        pair = ()
    if len(pair) != 2 or not all(_is_real(x) for x in pair):
        raise ValueError("calibration_db needs a level in dB SPL for both channels, or two, one per channel: "
                         f"(left, right), e.g. 94 or (100, 100), not {calibration_db!r}")
    left, right = (float(x) for x in pair)
    for side, v in (("left", left), ("right", right)):
        if not np.isfinite(v):
            raise ValueError(f"calibration_db: the {side} level must be finite, not {v}")
    return left, right


def _coefficients(ear: str, values) -> np.ndarray:
    a = np.asarray(values)
    if a.dtype.kind not in "fiu":
        raise ValueError(f"filters: the {ear} coefficients must be real numbers, not of dtype {a.dtype}")
    if a.ndim != 1:
        raise ValueError(f"filters: the {ear} coefficients must be a 1-D array, not of shape {a.shape}")
    if not 1 <= a.size <= MAX_COEFFICIENTS:
        raise ValueError(f"filters: the {ear} coefficients must be 1 to {MAX_COEFFICIENTS} numbers, not {a.size}")
    if not np.all(np.isfinite(a)):
        raise ValueError(f"filters: the {ear} coefficients must all be finite")
    # The library applies coefficients in single precision.
    return np.ascontiguousarray(a, dtype=np.float32)


def _prefilter(ear: str, choice):
    """(description for the settings, None or (title, coefficients as applied)) of one ear.

    Names follow the library's one rule, as kadmire-batch --filters takes them: "df.32k"
    (diffuse field), "ff.32k" (frontal free field), "none", or the path of a coefficient file.
    """
    if choice is None:
        return None, None
    if isinstance(choice, (str, os.PathLike)):
        name = os.fspath(choice)
        if not isinstance(name, str):
            raise ValueError(f"filters: the {ear} filter's path must be text, not {name!r}")
        filt = _kadmire.prefilter_by_name(name)
        return (None if filt is None else name), filt
    if isinstance(choice, (np.ndarray, list, tuple)):
        c = _coefficients(ear, choice)
        return f"array of {c.size} coefficients", ("coefficients given by the caller", c)
    raise ValueError(f"filters: the {ear} filter must be \"df.32k\", \"ff.32k\", \"none\" (or None), the path of a "
                     f"coefficient file or an array of coefficients, not {type(choice).__name__}")


def _prefilters(filters):
    """Descriptions and prefilters of both ears from the filters argument.

    filters: one entry for both ears ("df.32k", "ff.32k", "none" or None, a coefficient file's
    path, a 1-D array),
    a (2, N) array (one row per ear), or a pair (left, right) of such entries.
    """
    if filters is None or isinstance(filters, (str, os.PathLike)):
        pair = (filters, filters)
    elif isinstance(filters, np.ndarray):
        if filters.ndim == 1:
            pair = (filters, filters)
        elif filters.ndim == 2 and filters.shape[0] == 2:
            pair = (filters[0], filters[1])
        else:
            raise ValueError("filters: an array of coefficients must be 1-D (both ears) or of shape (2, N) "
                             f"(one row per ear), not of shape {filters.shape}")
    elif isinstance(filters, (tuple, list)) and len(filters) == 2:
        pair = tuple(filters)
    else:
        raise ValueError("filters must be \"df.32k\", \"ff.32k\", \"none\" (or None), the path of a coefficient "
                         "file, an array of coefficients, or a pair "
                         f"(left, right) of these, not {filters!r}")
    described = [_prefilter(ear, choice) for ear, choice in zip(("left", "right"), pair)]
    return tuple(d for d, _ in described), [p for _, p in described]


def _rate(fs) -> int:
    """A sample rate in Hz: a whole number from 1."""
    if not _is_real(fs) or not float(fs).is_integer() or not 1 <= fs <= 2**31 - 1:
        raise ValueError(f"fs must be a sample rate in Hz, a whole number from 1, not {fs!r}")
    return int(fs)


def _discard(discard_db) -> float:
    """The discard range by the library's rule (finite, not negative), as kadmire-batch checks it."""
    if not _is_real(discard_db):
        raise TypeError(f"discard_db must be a number, not {type(discard_db).__name__}")
    _kadmire.check_discard_db(float(discard_db))
    return float(discard_db)


def _settings(calibration_db, filters, discard_db, end_ms, threads, specific, model, fs=SAMPLE_RATE_HZ):
    """The settings record as the result reports it, and the compiled stream's arguments."""
    fs = _rate(fs)
    calibration = _calibration(calibration_db)
    described, prefilters = _prefilters(filters)
    discard = _discard(discard_db)
    if end_ms is not None:
        if not isinstance(end_ms, numbers.Integral) or isinstance(end_ms, bool):
            raise TypeError(f"end_ms must be None or a whole number of milliseconds, not {end_ms!r}")
        if not 0 <= int(end_ms) <= 2**31 - 1:
            raise ValueError(f"end_ms must be a number of milliseconds from 0 to {2**31 - 1}, not {end_ms}")
        end_ms = int(end_ms)
    if not isinstance(threads, numbers.Integral) or isinstance(threads, bool) or threads < 0:
        raise ValueError(f"threads must be 0 (every processor) or a positive whole number, not {threads!r}")
    if not isinstance(specific, (bool, np.bool_)):
        raise TypeError(f"specific must be True or False, not {specific!r}")
    if model not in ("fast", "plain"):
        raise ValueError(f"model must be \"fast\" or \"plain\", not {model!r}")
    record = {
        "calibration_db": calibration,
        "filters": described,
        "filter_titles": tuple(None if p is None else p[0] for p in prefilters),
        "discard_db": discard,
        "end_ms": end_ms,
        "threads": int(threads),
        "specific": bool(specific),
        "model": model,
        "sample_rate_hz": SAMPLE_RATE_HZ,
        "fs": fs,
    }
    compiled = dict(calibration_db=calibration, prefilters=prefilters, discard_db=discard, end_ms=end_ms,
                    model=model, threads=min(int(threads), 2**31 - 1), specific=bool(specific))
    return record, compiled


def _samples(samples) -> Tuple[np.ndarray, Tuple[int, int]]:
    """An (n, 2) C-contiguous int16 array at 32000 Hz and the clipped-sample count of each
    channel, from samples at 32000 Hz (as _pcm takes them)."""
    return _pcm(samples, SAMPLE_RATE_HZ)


def _warn_input_clipping(clipped, stacklevel):
    if any(clipped):
        warnings.warn(f"{clipped[0] + clipped[1]} input samples beyond the 16-bit range were clipped "
                      f"(left {clipped[0]}, right {clipped[1]}): float samples are full scale at 1.0",
                      ClippingWarning, stacklevel=stacklevel + 1)


def _warn_fir_clipping(fir_clipping, stacklevel):
    for side, c in zip(("left", "right"), fir_clipping):
        if c["overflows"] or c["underflows"]:
            warnings.warn(f"the {side} prefilter's output was clipped to the 16-bit range: {c['overflows']} "
                          f"overflows (maximum {c['largest']:.1f}), {c['underflows']} underflows "
                          f"(minimum {c['smallest']:.1f})", ClippingWarning, stacklevel=stacklevel + 1)


def _checked_samples(samples) -> np.ndarray:
    """The samples as an (n, 1) or (n, 2) array of int16 or floats (a 1-D array is one column)."""
    a = np.asarray(samples)
    if a.dtype.kind not in "if" or (a.dtype.kind == "i" and a.dtype != np.int16):
        raise ValueError("samples must be an array of int16, or of floats in [-1, 1], "
                         f"not of dtype {a.dtype}")
    if a.ndim == 1:
        a = a[:, np.newaxis]
    elif a.ndim != 2 or a.shape[1] not in (1, 2):
        hint = " (pass samples.T: one row per sample, one column per ear)" if a.ndim == 2 and a.shape[0] == 2 else ""
        raise ValueError(f"samples must be an (n, 2) array (left, right), or an (n, 1) or 1-D array (heard by both ears), "
                         f"not of shape {a.shape}{hint}")
    return a


def _pcm(samples, fs: int):
    """The analysis's input from samples at fs: (the (n, 2) int16 array, clipped counts).

    int16 at 32000 Hz is taken as it is. Otherwise the samples go through the library's one
    conversion, as a file of that layout does: int16 as value / 32768 and floats as they are
    (1.0 full scale), resampled by libsoxr (very high quality) when fs is not 32000 Hz, rounded
    to 16 bits (halves away from zero) with the clipped samples counted; samples that are not
    finite numbers are refused (ValueError, with the file reader's words). A 1-D or (n, 1)
    array is one channel heard by both ears.
    """
    a = _checked_samples(samples)
    if a.dtype == np.int16 and fs == SAMPLE_RATE_HZ:
        if a.shape[1] == 1:
            a = np.concatenate((a, a), axis=1)
        return np.ascontiguousarray(a), (0, 0)
    x = a.astype(np.float64) / 32768.0 if a.dtype == np.int16 else a.astype(np.float64)
    pcm, clipped = _kadmire.convert_samples(np.ascontiguousarray(x), fs)
    return pcm, tuple(int(c) for c in clipped)


def _broadcast_of(samples, fs: int, lufs: bool, series: bool):
    """The broadcast measures (a dict, see Result) of samples already checked by _pcm, at their
    own rate and with their own channels; None when left out (lufs=False), below the lowest
    rate measured, or in a build without libebur128."""
    if not lufs or fs < _kadmire.lowest_broadcast_rate_hz or not _kadmire.BroadcastMeter.available():
        return None
    a = np.asarray(samples)
    if a.ndim == 1:
        a = a[:, np.newaxis]
    x = a.astype(np.float64) / 32768.0 if a.dtype == np.int16 else a.astype(np.float64)
    meter = _kadmire.BroadcastMeter(int(x.shape[1]), fs, bool(series))
    # A second at a time: Ctrl-C is taken between two of them.
    for at in range(0, x.shape[0], fs):
        meter.add(np.ascontiguousarray(x[at:at + fs]))
    return meter.finish()


def _presented(present_at_db, by, levels) -> Tuple[float, float]:
    """The calibration that presents the signal of the given levels at present_at_db dB SPL by
    the library's rule (kadmire-batch --present-at DB --by rms|p56)."""
    if by not in ("rms", "p56"):
        raise ValueError(f"by must be \"rms\" or \"p56\", not {by!r}")
    if not _is_real(present_at_db):
        raise TypeError(f"present_at_db must be a number, not {type(present_at_db).__name__}")
    return tuple(_kadmire.presentation_calibration(levels, float(present_at_db), by))


def _calibration_choice(calibration_db, present_at_db, by):
    if calibration_db is not None and present_at_db is not None:
        raise ValueError("calibration_db and present_at_db both set the calibration: give one of them")
    if present_at_db is None and by != "rms":
        raise ValueError("by applies to present_at_db, which is not given")


def _join(parts):
    """One columns dict from the columns dicts of consecutive pieces."""
    return Frames.concatenate([Frames(p) for p in parts])._columns()


# ---- Whole signals -------------------------------------------------------------------------

def _warn_default_calibration(why, stacklevel):
    warnings.warn(f"{why}: {DEFAULT_CALIBRATION_DB:g} dB SPL is taken for full scale in both channels "
                  "(give calibration_db=(left, right), one number for both, or present_at_db)",
                  UserWarning, stacklevel=stacklevel + 1)


def analyse(samples, *, calibration_db=None, present_at_db=None, by="rms", filters=(DEFAULT_FILTER, DEFAULT_FILTER),
            discard_db=DEFAULT_DISCARD_DB, end_ms=None, threads=0, specific=False, model="fast",
            fs=SAMPLE_RATE_HZ, lufs=True, lufs_series=False) -> Result:
    """The loudness of a whole two-channel signal, millisecond by millisecond.

    samples: an (n, 2) array (left ear, right ear) of int16, or of floats in [-1, 1] (scaled by
        32768 and rounded to 16 bits; samples beyond the range are clipped, counted in
        result.clipped_samples and warned about with ClippingWarning). A 1-D or (n, 1) array is
        one signal heard by both ears.
    calibration_db: the sound pressure level in dB SPL that a full-scale 1 kHz sinusoid stands
        for in each channel: a pair (left, right), as kadmire-batch --calibration L,R, or one
        number for both. None (the default) is 100 dB SPL in both channels unless
        present_at_db is given, with a UserWarning, as analyse_file warns.
    present_at_db, by: instead of calibration_db, the calibration (one for both channels) that
        presents the louder channel at present_at_db dB SPL, by its RMS level (by="rms") or its
        P.56 active level (by="p56"), as kadmire-batch --present-at DB --by rms|p56.
    filters: the prefilter of each ear (left, right), named as kadmire-batch --filters names
        them: "df.32k" (diffuse field), "ff.32k" (frontal free field), "none" or None
        (unfiltered), the path of a coefficient file; or an array of coefficients
        used exactly as given (as applied, in single precision: the gain that coefficient
        files carry is not applied to arrays). One entry, or a (2, N) array, for both ears.
    discard_db: spectral components more than this many dB below each block's maximum are
        discarded. end_ms: the last millisecond to analyse (None: the whole signal).
    threads: threads of the analysis, 0 for every processor this process may use; more than
        that are held to that number (the results are the same on any number).
    specific: also return each ear's specific loudness per frame, before and after the inhibition
        by the other ear (result.specific, result.specific_inhibited: see Frames).
    model: "fast", or "plain" for the reference model computed step by step (much slower).
    fs: the rate of the samples in Hz. Samples at another rate than 32000 Hz are brought to
        32000 Hz as a recording of that rate is read (analyse_file, kadmire-batch): libsoxr
        resampling (very high quality), rounding to 16 bits with int16 taken as value / 32768
        and floats as they are; samples clipped there count in result.clipped_samples.
    lufs: measure the broadcast loudness (result.integrated_lufs, loudness_range_lu,
        true_peak_dbtp, ...: see Result) on the samples as given, at fs and with their channels
        (a 1-D array is one channel, weighted as BS.1770 weighs mono); False leaves it out.
    lufs_series: also the momentary and short-term loudness at every frame
        (result.momentary_lufs, result.short_term_lufs).

    The analysis releases the GIL; Ctrl-C stops it within about a second (KeyboardInterrupt).
    Raises ValueError for wrong arguments, OSError for coefficient files that cannot be read.
    """
    _calibration_choice(calibration_db, present_at_db, by)
    fs = _rate(fs)
    pcm, clipped = _pcm(samples, fs)
    if present_at_db is not None:
        meter = _kadmire.LevelMeter()
        meter.add(pcm)
        calibration_db = _presented(present_at_db, by, meter.levels())
        source = f"present_at_{by}"
    elif calibration_db is None:
        calibration_db = _DEFAULT_CALIBRATION
        source = "default"
        _warn_default_calibration("no calibration_db", stacklevel=2)
    else:
        source = "option"
    record, compiled = _settings(calibration_db, filters, discard_db, end_ms, threads, specific, model, fs)
    record["calibration_source"] = source
    _warn_input_clipping(clipped, stacklevel=2)
    stream = _kadmire.Stream(**compiled)
    first = stream.add(pcm)
    end = stream.finish()
    _warn_fir_clipping(end["fir_clipping"], stacklevel=2)
    broadcast = _broadcast_of(samples, fs, lufs, lufs_series)
    return Result(_join([first, end["rest"]]), end, record, _kadmire.version(), clipped, broadcast=broadcast)


def _channels(channels) -> Optional[Tuple[int, int]]:
    """The channel numbers (left ear, right ear), counted from 1, of the channels argument."""
    if channels is None:
        return None
    try:
        pair = tuple(channels)
    except TypeError:
        pair = ()
    if (len(pair) != 2 or not all(isinstance(c, numbers.Integral) and not isinstance(c, bool) for c in pair)
            or not all(1 <= c <= 2**31 - 1 for c in pair)):
        raise ValueError("channels must be None or a pair (left, right) of channel numbers counted from 1, "
                         f"e.g. (1, 2), not {channels!r}")
    return int(pair[0]), int(pair[1])


def _program_format_reader(name):
    """The program's WAV reader on the file when the file is in the program's own format
    (16-bit PCM, stereo, 32000 Hz), else None."""
    try:
        reader = _kadmire.WavReader(name)
    except OSError:
        # Not a 16-bit PCM WAV file as the program reads it: the recording reader reads it, or
        # says why it cannot.
        return None
    info = reader.info
    if info["channels"] != 2 or info["sample_rate"] != SAMPLE_RATE_HZ:
        return None
    return reader


def analyse_file(path, *, calibration_db=None, present_at_db=None, by="rms", filters=(DEFAULT_FILTER, DEFAULT_FILTER),
                 discard_db=DEFAULT_DISCARD_DB, end_ms=None, threads=0, specific=False, model="fast",
                 channels=None, lufs=True, lufs_series=False, accept_damaged=False) -> Result:
    """The loudness of a recording, read in pieces of a second.

    Reads WAV files of any PCM width or floating point (WAVE_FORMAT_EXTENSIBLE too), FLAC, AIFF
    and Ogg/Vorbis. A file in the program's own format (16-bit PCM stereo WAV at 32000 Hz) is
    read as the command line reads it, and the result equals the program's report. Any other
    file is brought to that format on the way: resampled to 32000 Hz (libsoxr, very high
    quality) when its rate differs, and rounded to 16 bits with full scale kept as full scale,
    so that the calibration keeps its meaning. Samples clipped by the conversion (those of a
    floating-point file beyond full scale, for example) are counted in result.clipped_samples
    and warned about with ClippingWarning. A mono file is heard by both ears.

    calibration_db: None (the default) takes the calibration tag "CdB(xx,yy)" in the file's
        name, as the command line does, and 100 dB for both channels when the name has none
        (with a UserWarning: kadmire-batch refuses such a file); a pair given here (even
        (100.0, 100.0)) beats the tag, as -c does on the command line. It is the sound pressure
        level that full scale of the recording stands for, whatever the file's sample format.
    present_at_db, by: instead, the calibration that presents the file's louder channel at
        present_at_db dB SPL (by="rms" or "p56"), as kadmire-batch --present-at; the file is
        read twice, its levels first.
    channels: None, or a pair (left, right) of the file's channels, counted from 1 as
        kadmire-batch --channels counts them, that the left and the right ear hear. Needed for
        a file of more than two channels; (2, 1) swaps the ears of a stereo file, (1, 1) lets
        both ears hear its first channel.
    lufs, lufs_series: the broadcast loudness of the file (every channel, at its own rate,
        before the resampling), and its momentary and short-term series, as for analyse().
    accept_damaged: False (the default) refuses a damaged recording (one that holds fewer frames
        than it states, or whose decoder reports damage) with DamagedRecordingError; True
        analyses what can be read of it, sets result.damage to the reason (kadmire-batch
        --accept-damaged's "error" of the row it marks "damaged") and warns with it.
    The other arguments are those of analyse(). result.title is the path, result.input the
    InputFile read (its format, rate and channels, whether it was resampled, whether both ears
    heard one channel, the samples clipped by the conversion).
    Raises OSError for a file that cannot be opened or read (FileNotFoundError when it does not
    exist, DamagedRecordingError when it is damaged), ValueError for a file of more than two channels without channels, for a channel the
    file does not have, and for a name whose calibration tag is incomplete when no
    calibration_db is given.
    """
    name = os.fspath(path)
    if not os.path.exists(name):
        raise FileNotFoundError(2, f"no such file: {name!r}", name)
    _calibration_choice(calibration_db, present_at_db, by)
    ears = _channels(channels)
    if present_at_db is not None:
        # First pass: the levels of the signal as the analysis will hear it (converted).
        _settings(_DEFAULT_CALIBRATION, filters, discard_db, end_ms, threads, specific, model)
        meter = _kadmire.LevelMeter()
        first = _kadmire.RecordingReader(name, None if ears is None else (ears[0] - 1, ears[1] - 1),
                                         accept_damaged=bool(accept_damaged))
        while True:
            piece = first.read(_PIECE_FRAMES)
            if piece.shape[0] == 0:
                break
            meter.add(piece)
        calibration_db = _presented(present_at_db, by, meter.levels())
        source = f"present_at_{by}"
    elif calibration_db is None:
        tag = _kadmire.find_calibration_tag(name)
        if tag is not None and tag[0] < 2:
            raise ValueError(f"{name}: the calibration tag CdB( in the name does not give both levels: give "
                             "both, e.g. calibration_db=(85, 90) or CdB(85,90) in the file name")
        if tag is not None:
            calibration_db = tuple(float(v) for v in tag[1])
            source = "name"
        else:
            calibration_db = _DEFAULT_CALIBRATION
            source = "default"
            _warn_default_calibration(f"{name}: no calibration_db and no CdB(xx,yy) tag in the name", stacklevel=2)
    else:
        source = "option"
    record, compiled = _settings(calibration_db, filters, discard_db, end_ms, threads, specific, model)
    record["calibration_source"] = source

    wav = _program_format_reader(name) if ears in (None, (1, 2)) else None
    measuring = None
    if wav is not None:
        for line in wav.warnings:
            warnings.warn(f"{name}: {line.strip()}", UserWarning, stacklevel=2)
        reader = wav
        if lufs and _kadmire.BroadcastMeter.available():
            measuring = _kadmire.BroadcastMeter(2, SAMPLE_RATE_HZ, bool(lufs_series))
    else:
        try:
            reader = _kadmire.RecordingReader(name, None if ears is None else (ears[0] - 1, ears[1] - 1),
                                              lufs=bool(lufs), series=bool(lufs_series),
                                              accept_damaged=bool(accept_damaged))
        except ValueError as e:
            if ears is not None:
                raise
            raise ValueError(f"{e} (channels=(left, right), counted from 1)") from None

    stream = _kadmire.Stream(**compiled)
    parts = []
    while True:
        piece = reader.read(_PIECE_FRAMES)
        if piece.shape[0] == 0:
            break
        if measuring is not None:
            measuring.add(piece / 32768.0)
        parts.append(stream.add(piece))
    end = stream.finish()
    parts.append(end["rest"])
    broadcast = measuring.finish() if measuring is not None else (None if wav is not None else reader.broadcast())

    if wav is not None:
        clipped = (0, 0)
        input_file = InputFile(format=_PROGRAM_FORMAT, input_rate_hz=SAMPLE_RATE_HZ, input_channels=2,
                               input_frames=int(wav.info["frames"]), channels=(1, 2), mono=False, resampled=False,
                               clipped_samples=clipped, program_format=True)
    else:
        info = reader.info
        clipped = tuple(int(c) for c in reader.clipped)
        input_file = InputFile(format=info["format"], input_rate_hz=int(info["input_rate_hz"]),
                               input_channels=int(info["input_channels"]), input_frames=int(info["input_frames"]),
                               channels=tuple(int(c) + 1 for c in info["channels"]), mono=bool(info["mono"]),
                               resampled=bool(info["resampled"]), clipped_samples=clipped, program_format=False)
        if any(clipped):
            warnings.warn(f"{name}: {clipped[0] + clipped[1]} samples were clipped in the conversion to 16 bits "
                          f"(left {clipped[0]}, right {clipped[1]}): full scale of the file is 16-bit full scale",
                          ClippingWarning, stacklevel=2)
    # The program's own reader refuses every damaged file, which the recording reader then reads.
    damage = None if wav is not None else reader.damage
    if damage is not None:
        warnings.warn(f"{name}: damaged: {damage}", UserWarning, stacklevel=2)
    _warn_fir_clipping(end["fir_clipping"], stacklevel=2)
    return Result(_join(parts), end, record, _kadmire.version(), clipped, title=name, input_file=input_file,
                  broadcast=broadcast, damage=damage)


# ---- Streams -------------------------------------------------------------------------------

class Stream:
    """The analysis as a stream, for signals that do not fit in memory or arrive live.

    Takes the keyword arguments of analyse() (fs too: pieces at another rate than 32000 Hz are
    resampled as they come, the resampler's state carried from piece to piece, so that the
    frames are those of analyse(whole signal, fs=fs)). add(samples) takes the next samples (as
    analyse takes them, in pieces of any size) and returns the Frames completed so far;
    finish() returns the remaining Frames. Frames lag the samples by the block's look-ahead
    (32 ms), the prefilter's delay and, at another rate, the resampler's. After finish():
    maxima, levels, fir_clipping, frame_count, clipped_samples, settings and version, as in
    the Result of analyse(); Frames.concatenate of every piece gives the frames that analyse()
    gives for the whole signal.
    """

    def __init__(self, *, calibration_db=None, filters=(DEFAULT_FILTER, DEFAULT_FILTER), discard_db=DEFAULT_DISCARD_DB,
                 end_ms=None, threads=0, specific=False, model="fast", fs=SAMPLE_RATE_HZ):
        self._fs = _rate(fs)
        source = "option"
        if calibration_db is None:
            calibration_db = _DEFAULT_CALIBRATION
            source = "default"
            _warn_default_calibration("no calibration_db", stacklevel=2)
        self.settings, compiled = _settings(calibration_db, filters, discard_db, end_ms, threads, specific, model,
                                            self._fs)
        self.settings["calibration_source"] = source
        self.version = _kadmire.version()
        self._stream = _kadmire.Stream(**compiled)
        self._converter = None  # at another rate: the converter of every piece, made by the first
        self._clipped = [0, 0]
        self.maxima: Optional[Maxima] = None
        self.levels = None
        self.fir_clipping = None
        self.frame_count: Optional[int] = None

    @property
    def clipped_samples(self) -> Tuple[int, int]:
        if self._converter is not None:
            return tuple(int(c) for c in self._converter.clipped)
        return tuple(self._clipped)

    def _converted(self, samples):
        """The piece at 32000 Hz as 16-bit stereo, and what its conversion clipped."""
        if self._fs == SAMPLE_RATE_HZ:
            return _samples(samples)
        a = _checked_samples(samples)
        if self._converter is None:
            self._converter = _kadmire.SampleConverter(self._fs, a.shape[1])
        before = self._converter.clipped
        x = a.astype(np.float64) / 32768.0 if a.dtype == np.int16 else a.astype(np.float64)
        pcm = self._converter.add(np.ascontiguousarray(x))
        after = self._converter.clipped
        return pcm, (int(after[0] - before[0]), int(after[1] - before[1]))

    def add(self, samples) -> Frames:
        pcm, clipped = self._converted(samples)
        _warn_input_clipping(clipped, stacklevel=2)
        self._clipped = [a + b for a, b in zip(self._clipped, clipped)]
        return Frames(self._stream.add(pcm))

    def finish(self) -> Frames:
        tail = None
        if self._converter is not None:
            tail = Frames(self._stream.add(self._converter.finish()))
        end = self._stream.finish()
        _warn_fir_clipping(end["fir_clipping"], stacklevel=2)
        m = end["maxima"]
        self.maxima = Maxima(*(Maximum(float(m[k]["value"]), int(m[k]["time_ms"])) for k in Maxima._fields))
        self.levels = tuple(ChannelLevels.of(lv) for lv in end["levels"])
        self.fir_clipping = tuple(FirClipping(**c) for c in end["fir_clipping"])
        self.frame_count = int(end["frame_count"])
        rest = Frames(end["rest"])
        return rest if tail is None else Frames.concatenate([tail, rest])


__all__ = ["analyse", "analyse_file", "Stream", "ClippingWarning", "SAMPLE_RATE_HZ", "SERIES"]
