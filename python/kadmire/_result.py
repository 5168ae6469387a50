"""Result objects of kadmire: frames as numpy arrays, maxima, levels, N5/N10, pandas, plots."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import NamedTuple, Optional, Sequence, Tuple

import numpy as np

#: The six loudness series of every frame, in the order of the command line's report.
SERIES = (
    "instantaneous_sone",
    "instantaneous_phon",
    "short_term_sone",
    "short_term_phon",
    "long_term_sone",
    "long_term_phon",
)

_LABELS = {
    "instantaneous": "instantaneous",
    "short_term": "short-term (attack 22 ms, release 50 ms)",
    "long_term": "long-term (attack 100 ms, release 750 ms)",
}


def exceeded_percentile(values, percent: int) -> float:
    """The smallest value that at most `percent` % of the values exceed (N5 for 5, N10 for 10).

    Nearest rank without interpolation, as kadmire-table computes it: the values sorted from
    the largest down, the one at 0-based rank floor(percent * n / 100) (the last one when the
    rank reaches n). It is always one of the values; NaN for no values.
    """
    v = np.asarray(values, dtype=np.float64).ravel()
    n = v.size
    if n == 0:
        return math.nan
    rank = min(int(percent) * n // 100, n - 1)
    # The value at descending rank r is the one at ascending position n - 1 - r.
    return float(np.partition(v, n - 1 - rank)[n - 1 - rank])


class Maximum(NamedTuple):
    """A largest value and the first frame it is reached in (-100 and -1 for no frame)."""

    value: float
    time_ms: int


class Maxima(NamedTuple):
    """The maxima of the short-term and long-term loudness over every frame of a run."""

    short_term_sone: Maximum
    short_term_phon: Maximum
    long_term_sone: Maximum
    long_term_phon: Maximum


@dataclass(frozen=True)
class ChannelLevels:
    """Levels of one input channel in dB re a full-scale sinusoid (peak: re full scale).

    active_db is the ITU-T P.56 active level (method B), activity_percent the share of the
    signal counted active. A channel without signal has -99999.0 (kadmire.NO_SIGNAL_DB), as the
    command line's report prints it.
    """

    peak_db: float
    rms_db: float
    active_db: float
    activity_percent: float


@dataclass(frozen=True)
class FirClipping:
    """Prefiltered samples beyond the 16-bit range, clipped to +-32767 (extremes 0 for none)."""

    overflows: int
    underflows: int
    largest: float
    smallest: float

    @property
    def clipped(self) -> int:
        return self.overflows + self.underflows


@dataclass(frozen=True)
class InputFile:
    """What analyse_file read, and how it was brought to 16-bit stereo at 32000 Hz.

    format: the container and the sample encoding, e.g. "FLAC, Signed 24 bit PCM".
    input_rate_hz, input_channels, input_frames: the file's sample rate, its channels and its
    sample frames at that rate (as its header states them).
    channels: the channels of the file (counted from 1) that the left and the right ear hear.
    mono: both ears hear the same channel (a mono file, or one channel chosen twice).
    resampled: the file's rate is not 32000 Hz and it was resampled.
    clipped_samples: (left, right) samples clipped by the conversion to 16 bits (samples of
        floating-point files beyond full scale; rounding a wider integer format to 16 bits can
        clip its largest values too, and a resampled signal can overshoot full scale).
    program_format: the file is in the program's own format (16-bit PCM stereo WAV at 32000 Hz)
        and was read as the command line reads it: the result equals the program's report.
    """

    format: str
    input_rate_hz: int
    input_channels: int
    input_frames: int
    channels: Tuple[int, int]
    mono: bool
    resampled: bool
    clipped_samples: Tuple[int, int]
    program_format: bool


class Frames:
    """Consecutive 1-ms frames of the binaural loudness, one numpy array per series.

    time_ms (int64) is the time of each frame; instantaneous_sone ... long_term_phon (float64)
    are the six values of the command line's report. With specific=True, specific_left and
    specific_right are (frames, 150) arrays: each ear's specific loudness in sones per Cam on the
    grid 1.75 to 39.0 Cam (see kadmire.pattern_cams() and kadmire.pattern_frequencies_hz()),
    before the two ears inhibit each other; otherwise None.
    """

    def __init__(self, columns: dict):
        self.time_ms = np.asarray(columns["time_ms"], dtype=np.int64)
        for name in SERIES:
            setattr(self, name, np.asarray(columns[name], dtype=np.float64))
        self.specific_left = columns.get("specific_left")
        self.specific_right = columns.get("specific_right")

    def __len__(self) -> int:
        return int(self.time_ms.size)

    @property
    def time_s(self) -> np.ndarray:
        """Time of each frame in seconds."""
        return self.time_ms / 1000.0

    @classmethod
    def concatenate(cls, parts: Sequence["Frames"]) -> "Frames":
        """The frames of several consecutive pieces (as Stream.add and Stream.finish return them)."""
        parts = list(parts)
        columns = {"time_ms": np.concatenate([p.time_ms for p in parts]) if parts else np.zeros(0, np.int64)}
        for name in SERIES:
            columns[name] = np.concatenate([getattr(p, name) for p in parts]) if parts else np.zeros(0)
        for name in ("specific_left", "specific_right"):
            pieces = [getattr(p, name) for p in parts]
            if parts and all(x is not None for x in pieces):
                columns[name] = np.concatenate(pieces, axis=0)
            else:
                columns[name] = None
        return Frames(columns)

    def __repr__(self) -> str:
        if len(self) == 0:
            return "<kadmire.Frames: no frames>"
        return f"<kadmire.Frames: {len(self)} frames, {self.time_ms[0]} ms to {self.time_ms[-1]} ms>"


class Result(Frames):
    """The loudness of a whole signal: the frames (see Frames) and everything about the run.

    levels: (left, right) ChannelLevels of the input samples, before the prefilter.
    maxima: Maxima of the short-term and long-term loudness, with the first frame of each.
    n5, n10 (sones), n5_phon, n10_phon: see exceeded_percentile; NaN for a run without frames.
    clipped_samples: (left, right) counts of input samples clipped to the 16-bit range (float
        samples beyond [-1, 1]; for analyse_file, the samples clipped in converting the file).
    fir_clipping: (left, right) FirClipping of the prefilters.
    settings: the settings used (a dict); version: the library's version.
    cams, centre_frequencies_hz: the grid of the specific loudness (with specific=True).
    title: the file name for analyse_file, else "".
    input: for analyse_file, the InputFile read (format, rate, channels, conversion); else None.
    """

    def __init__(self, columns: dict, end: dict, settings: dict, version: str,
                 clipped_samples: Tuple[int, int], title: str = "", input_file: Optional[InputFile] = None):
        super().__init__(columns)
        m = end["maxima"]
        self.maxima = Maxima(*(Maximum(float(m[k]["value"]), int(m[k]["time_ms"])) for k in Maxima._fields))
        self.levels = tuple(ChannelLevels(**lv) for lv in end["levels"])
        self.fir_clipping = tuple(FirClipping(**c) for c in end["fir_clipping"])
        self.frame_count = int(end["frame_count"])
        self.clipped_samples = tuple(int(c) for c in clipped_samples)
        self.settings = dict(settings)
        self.version = version
        self.title = title
        self.input = input_file
        if self.specific_left is not None:
            from . import _kadmire

            self.cams = _kadmire.pattern_cams()
            self.centre_frequencies_hz = _kadmire.pattern_frequencies_hz()
        else:
            self.cams = None
            self.centre_frequencies_hz = None

    # N5 and N10 of the short-term loudness, as kadmire-table defines them.
    @property
    def n5(self) -> float:
        return exceeded_percentile(self.short_term_sone, 5)

    @property
    def n10(self) -> float:
        return exceeded_percentile(self.short_term_sone, 10)

    @property
    def n5_phon(self) -> float:
        return exceeded_percentile(self.short_term_phon, 5)

    @property
    def n10_phon(self) -> float:
        return exceeded_percentile(self.short_term_phon, 10)

    def __repr__(self) -> str:
        name = f" of {self.title}" if self.title else ""
        m = self.maxima
        return (f"<kadmire.Result{name}: {len(self)} frames, short-term maximum "
                f"{m.short_term_sone.value:.2f} sone ({m.short_term_phon.value:.1f} phon), N5 {self.n5:.2f} sone>")

    def to_pandas(self):
        """The frames as a pandas DataFrame indexed by time in seconds ("time_s").

        Columns: time_ms and the six series, named with their units as in kadmire-table's CSV
        (instantaneous_sone, ..., long_term_phon). The settings, version, levels and maxima are
        in DataFrame.attrs, with the InputFile (as a dict) of a file. Needs pandas (imported only here).
        """
        try:
            import pandas as pd
        except ImportError as e:  # pragma: no cover - depends on the installation
            raise ImportError("Result.to_pandas() needs pandas (Debian: python3-pandas)") from e
        data = {"time_ms": self.time_ms}
        data.update({name: getattr(self, name) for name in SERIES})
        frame = pd.DataFrame(data, index=pd.Index(self.time_s, name="time_s"))
        frame.attrs.update({
            "title": self.title,
            "version": self.version,
            "settings": dict(self.settings),
            "levels": {side: vars(lv).copy() for side, lv in zip(("left", "right"), self.levels)},
            "maxima": {k: tuple(v) for k, v in self.maxima._asdict().items()},
            "n5_sone": self.n5,
            "n10_sone": self.n10,
        })
        if self.input is not None:
            frame.attrs["input"] = vars(self.input).copy()
        return frame

    def plot(self, axes=None, *, title: Optional[str] = None):
        """Loudness (sones) and loudness level (phons) against time, on two axes.

        axes: two matplotlib Axes to draw into, or None for a new figure. Returns the two Axes
        (loudness, loudness level), like pandas' plots (a returned Figure would be shown twice
        in a notebook); axes[0].figure is the figure. Needs matplotlib (imported only here).
        """
        try:
            import matplotlib.pyplot as plt
        except ImportError as e:  # pragma: no cover - depends on the installation
            raise ImportError("Result.plot() needs matplotlib (Debian: python3-matplotlib)") from e
        if axes is None:
            _, axes = plt.subplots(2, 1, sharex=True, figsize=(8, 6), constrained_layout=True)
        else:
            axes = list(axes)
            if len(axes) != 2:
                raise ValueError("plot(axes=...) takes two Axes: loudness and loudness level")
        t = self.time_s
        styles = {"instantaneous": dict(color="0.6", linewidth=0.8),
                  "short_term": dict(color="C0", linewidth=1.4),
                  "long_term": dict(color="C3", linewidth=1.4)}
        for ax, unit, quantity in ((axes[0], "sone", "loudness"), (axes[1], "phon", "loudness level")):
            for series, style in styles.items():
                ax.plot(t, getattr(self, f"{series}_{unit}"), label=_LABELS[series], **style)
            ax.set_ylabel(f"{quantity} ({unit})")
            ax.grid(True, alpha=0.3)
        axes[0].legend(loc="best", fontsize="small")
        axes[1].set_xlabel("time (s)")
        heading = self.title if title is None else title
        if heading:
            axes[0].set_title(heading)
        return axes[0], axes[1]
