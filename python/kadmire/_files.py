"""Many recordings at once: kadmire-batch's analysis of a corpus from Python, on this machine's
processors or spread over a Dask cluster, as a pandas table of the batch's summary."""

from __future__ import annotations

import functools
import operator
import os
import tempfile
import warnings
from typing import Tuple

import numpy as np

from . import _kadmire
from ._analysis import DEFAULT_DISCARD_DB, DEFAULT_FILTER, ClippingWarning, _calibration, _channels, _discard, _real

#: The columns of the summary, in order: those of kadmire-batch's summary.csv (percentiles=
#: adds more after "error").
SUMMARY_COLUMNS = tuple(_kadmire.summary_columns)

# How the table holds each column: text (an empty field is ""), counts (pandas' Int64, <NA> for an
# empty field), everything else a float (NaN for an empty field, as for a file that failed).
_TEXT_COLUMNS = frozenset({"file", "calibration_source", "status", "error"})


def _is_count(column: str) -> bool:
    return column in ("input_rate_hz", "input_channels") or column.startswith("clipped")


def _filter_names(filters) -> Tuple[str, str]:
    """The names of the prefilters of both ears, as kadmire-batch's --filters takes them (the
    library's one rule: "df.32k", "ff.32k", "none", or the path of a coefficient file)."""
    if filters is None or isinstance(filters, (str, os.PathLike)):
        pair = (filters, filters)
    elif isinstance(filters, (tuple, list)) and len(filters) == 2:
        pair = tuple(filters)
    else:
        raise ValueError("filters must be \"df.32k\", \"ff.32k\", \"none\" (or None), the path of a coefficient "
                         f"file, or a pair (left, right) of them, not {filters!r}")
    names = []
    for ear, choice in zip(("left", "right"), pair):
        name = "none" if choice is None else os.fspath(choice) if isinstance(choice, (str, os.PathLike)) else None
        if not isinstance(name, str) or not name:
            raise ValueError(f"filters: the {ear} filter must be \"df.32k\", \"ff.32k\", \"none\" (or None) or "
                             f"the path of a coefficient file, not {choice!r}")
        names.append(name)
    return names[0], names[1]


def _percent_list(percentiles):
    """The percents as kadmire-batch --percentiles takes them, "P,..." (None for none), refused
    by the batch's own rule unless they are whole percents from 0 to 100, each once."""
    if percentiles is None:
        return None
    try:
        if isinstance(percentiles, (str, bytes)):
            raise TypeError
        percents = list(percentiles)
        if any(isinstance(p, bool) for p in percents):
            raise TypeError
        text = ",".join(str(operator.index(p)) for p in percents)  # int, or NumPy's integers
    except TypeError:
        text = None
    if text is None or _kadmire.batch_percents(text) is None:
        raise ValueError(f"percentiles must be whole percents from 0 to 100, each once, for example (5, 10, 50, 90), "
                         f"not {percentiles!r}")
    return text


def _changed(settings: tuple, **changes) -> tuple:
    """The settings (a sorted tuple of (name, value) pairs: hashable, and sent to workers as
    they are) with some values changed."""
    return tuple(sorted(dict(settings, **changes).items()))


def _setup(settings: tuple):
    """The batch's compiled setup (prefilters read) of the settings analyse_files made."""
    s = dict(settings)
    filters = tuple(os.fsencode(f) for f in s["filters"])
    return _kadmire.BatchSetup(s["calibration_db"], s["present_at_db"], s["by"], s["channels"], filters,
                               os.fsencode(s["out"] or ""), s["force"], s["percentiles"], s["discard_db"],
                               s["digits"] == "report", s["lufs"], s.get("accept_damaged", False))


@functools.lru_cache(maxsize=8)
def _cached_setup(settings: tuple):
    return _setup(settings)


def _analyse_task(settings: tuple, file: tuple, threads: int) -> list:
    """One file on a Dask worker: its summary row's fields. Without an output folder the per-file
    CSV goes to a scratch folder of the worker that is removed with it."""
    if dict(settings)["out"] is None:
        with tempfile.TemporaryDirectory(prefix="kadmire-") as scratch:
            return list(_kadmire.batch_analyse(_setup(_changed(settings, out=scratch, force=True)), file, threads))
    return list(_kadmire.batch_analyse(_cached_setup(settings), file, threads))


def _table(rows, extra_columns=()):
    """The summary's rows (lists of field texts) as a DataFrame with the summary's columns and
    the extra ones after them (a row without their fields, a failed one, has them empty)."""
    import pandas as pd

    columns = list(SUMMARY_COLUMNS) + list(extra_columns)
    data = {}
    for i, column in enumerate(columns):
        # The fields come as bytes (a name need not be UTF-8): as os.fsdecode gives them.
        texts = [os.fsdecode(r[i]) if i < len(r) else "" for r in rows]
        if column in _TEXT_COLUMNS:
            data[column] = pd.Series(texts, dtype=object)
        elif _is_count(column):
            data[column] = pd.Series([int(t) if t else pd.NA for t in texts], dtype="Int64")
        else:
            data[column] = pd.Series([float(t) if t else float("nan") for t in texts], dtype="float64")
    return pd.DataFrame(data, columns=columns)


def read_summary(path):
    """The rows of a summary.csv written by kadmire-batch (a shard's, a merged one) or by
    analyse_files, as the DataFrame analyse_files returns: the summary's columns, numbers as
    float64 (NaN where a failed file has none), counts (input_rate_hz, input_channels, the
    clipped samples) as Int64, text as str ("" where empty), and the columns of percentiles= (or
    kadmire-batch --percentiles) after "error" when the summary has them."""
    extra_columns, rows = _kadmire.batch_read_summary(os.fsencode(path))
    return _table(rows, extra_columns)


def analyse_files(paths_or_folders, *, out=None, client=None, calibration_db=None, present_at_db=None,
                  by="rms", channels=None, filters=(DEFAULT_FILTER, DEFAULT_FILTER), discard_db=DEFAULT_DISCARD_DB,
                  digits="full", lufs=True, force=False, threads=None, json=False, percentiles=None,
                  accept_damaged=False):
    """The loudness of many recordings, as kadmire-batch analyses them: a pandas DataFrame with
    one row per file and the columns of the batch's summary.csv (SUMMARY_COLUMNS).

    paths_or_folders: a file or folder, or a list of them; folders are walked recursively for the
        recordings kadmire-batch takes, and the rows come in its sorted order, each file named by
        its path as given (the "file" column).
    out: None, or a folder that receives what kadmire-batch --out writes: a CSV per file (the
        loudness per millisecond) and summary.csv (with json=True also summary.jsonl). A file whose
        CSV there is complete, newer than the file and made with the same settings is not
        analysed again (its row is read back) unless force=True.
    client: None runs the files on this process's threads, as kadmire-batch does (short files side
        by side, a long file with many threads; Ctrl-C stops within about a second). A Dask
        distributed.Client runs each file as one task on its workers; relative paths (and out)
        are then read as on this machine, so the workers must see the same files at the same
        paths (those of a distributed.LocalCluster do). A task that fails or is lost (a worker
        that died) is its file's row with status "failed" and the reason: no file goes missing.
    calibration_db, present_at_db, by: the calibration, the sound pressure level that full scale
        stands for, as kadmire-batch takes it: calibration_db (a pair (left, right), one level
        per channel, kadmire-batch --calibration, or one number for both), or present_at_db with by="rms" or "p56"
        (--present-at, --by), or when neither is given the CdB(xx,yy) tag of each file's name; a
        file that none of them calibrates is a failed row.
    channels: None, or the pair (left, right) of channels, counted from 1, that the ears hear
        (--channels); needed for files of more than two channels.
    filters: the prefilters (--filters): "df.32k" (diffuse field, the default), "ff.32k"
        (frontal free field), "none" or None (unfiltered), or the path of a coefficient file, for
        both ears or as a pair (left, right).
    discard_db: the discard range in dB (--discard-db; finite and not negative).
    digits: "full" (nine significant digits, the default) or "report" (the report's decimals),
        the precision of the per-file CSVs and of the summary (--digits).
    lufs: False leaves the broadcast loudness out (--no-lufs): its columns are empty.
    threads: the processors to use on this machine (None: every one this process may use, and
        no more than those however many are asked for, as kadmire-batch --threads); with a
        client, the threads of each task (None: 1, the worker's own threads run its tasks side
        by side), held likewise to the processors of its worker.
    percentiles: None, or whole percents from 0 to 100, each once, for example (5, 10, 50, 90)
        (--percentiles): after "error", in the order given, the columns nP_sone and nP_phon for
        each P, the short-term loudness that at most P % of the frames exceed by the rule of
        n5_* and n10_* (5 and 10 add none, their columns are always there), then
        mean_short_term_sone, the mean short-term loudness; float64, NaN for a failed file.
    lufs: False leaves out the broadcast loudness (kadmire-batch --no-lufs): the columns
        integrated_lufs ... sample_peak_dbfs are then NaN, as they are for silence.
    accept_damaged: True analyses what can be read of a damaged recording (one that holds fewer
        frames than it states; kadmire-batch --accept-damaged): its row has the status
        "damaged" and the reason in error, instead of "failed".

    Columns: text columns (file, calibration_source, status, error) are str, "" where empty; a
    name that is not UTF-8 is as os.fsdecode gives it (os.fsencode gives the path back);
    counts (input_rate_hz, input_channels, clipped samples) are Int64; every other column is
    float64, NaN where a file has no value (a failed file; the levels of a silent channel).
    read_summary() reads a summary.csv into the same table. A file whose samples were clipped
    (by the conversion to 16 bits or by a prefilter) is warned about with ClippingWarning, in
    kadmire-batch's words.
    """
    if isinstance(paths_or_folders, (str, os.PathLike)):
        paths_or_folders = [paths_or_folders]
    # Paths cross as bytes: a name that is not UTF-8 is a file like any other.
    args = [os.fsencode(p) for p in paths_or_folders]
    if not args:
        raise ValueError("analyse_files needs at least one file or folder")
    if calibration_db is not None and present_at_db is not None:
        raise ValueError("calibration_db and present_at_db both set the calibration: give one of them")
    if by not in ("rms", "p56"):
        raise ValueError(f"by must be \"rms\" or \"p56\", not {by!r}")
    if by != "rms" and present_at_db is None:
        raise ValueError("by applies to present_at_db, which is not given")
    calibration = None if calibration_db is None else _calibration(calibration_db)
    present = None if present_at_db is None else _real("present_at_db", present_at_db)
    discard = _discard(discard_db)
    if digits not in ("full", "report"):
        raise ValueError(f"digits must be \"full\" or \"report\", not {digits!r}")
    if not isinstance(lufs, (bool, np.bool_)):
        raise TypeError(f"lufs must be True or False, not {lufs!r}")
    if threads is not None and (not isinstance(threads, int) or isinstance(threads, bool) or threads < 1):
        raise ValueError(f"threads must be None or a number of processors from 1, not {threads!r}")
    out_dir = None if out is None else os.path.abspath(os.fsdecode(out))
    settings = _changed((), calibration_db=calibration, present_at_db=present, by=by, channels=_channels(channels),
                        filters=_filter_names(filters), out=out_dir, force=bool(force),
                        percentiles=_percent_list(percentiles), discard_db=discard, digits=digits, lufs=bool(lufs),
                        accept_damaged=bool(accept_damaged))

    # The settings checked before anything is written or started (a coefficient file that cannot
    # be read, or percents the batch's rule refuses, are refused here).
    extra_columns = list(_setup(_changed(settings, out=None)).extra_columns)

    files, skipped = _kadmire.batch_list(args)
    if out_dir is not None:
        # No output over one of the files, before anything is written (kadmire-batch's rule).
        refusal = _kadmire.batch_output_over_input(_setup(settings), files, bool(json))
        if refusal is not None:
            raise ValueError(f"out={out!r}: {os.fsdecode(refusal)}: choose another output folder; nothing written")
        os.makedirs(out_dir, exist_ok=True)
    if client is None:
        rows = _run_here(settings, files, threads or 0)
    else:
        rows = _run_on(client, settings, files, threads or 1)
    if out_dir is not None:
        _kadmire.batch_write_summary(os.fsencode(os.path.join(out_dir, "summary.csv")), [f[0] for f in files], skipped, rows,
                                     extra_columns, bool(json), _setup(settings))
    _warn_rows(rows)
    return _table(rows, extra_columns)


def _warn_rows(rows):
    """Each row's warnings in kadmire-batch's words: ClippingWarning for a file whose samples were
    clipped, a UserWarning otherwise."""
    clipped_columns = [i for i, c in enumerate(SUMMARY_COLUMNS) if c.startswith("clipped")]
    for row in rows:
        clipped = any(os.fsdecode(row[i]) not in ("", "0") for i in clipped_columns if i < len(row))
        for warning in _kadmire.batch_warnings(row):
            warnings.warn(f"{os.fsdecode(row[0])}: {warning}", ClippingWarning if clipped else UserWarning,
                          stacklevel=3)


def _run_here(settings, files, processors):
    if dict(settings)["out"] is None:
        with tempfile.TemporaryDirectory(prefix="kadmire-") as scratch:
            return _kadmire.batch_run(_setup(_changed(settings, out=scratch, force=True)), files, processors)
    return _kadmire.batch_run(_setup(settings), files, processors)


def _run_on(client, settings, files, threads):
    futures = [client.submit(_analyse_task, settings, f, threads, pure=False) for f in files]
    try:
        from distributed import wait
        wait(futures)
    except BaseException:
        client.cancel(futures)
        raise
    rows = []
    for f, future in zip(files, futures):
        if future.status == "finished":
            try:
                rows.append(future.result())
                continue
            except Exception as e:  # the result could not be fetched
                reason = e
        else:
            try:
                reason = future.exception()
            except BaseException as e:  # a cancelled or lost task has no exception to give
                reason = e
        rows.append(_kadmire.batch_failed_row(f[0], f"the task on the cluster failed ({future.status}): "
                                                    f"{type(reason).__name__}: {reason}"))
    return rows
