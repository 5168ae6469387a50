"""The machine-readable outputs against their JSON Schemas in docs/schema: every line of
kadmire-batch's summary.jsonl (files that succeed and files that fail) and kadmire-table --json
(reports of two runs).

usage: test_json_schemas.py SOURCE_DIR KADMIRE KADMIRE_TABLE KADMIRE_BATCH
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema

source, kadmire, kadmire_table, kadmire_batch = sys.argv[1:5]


def schema(name):
    with open(os.path.join(source, "docs", "schema", name)) as f:
        s = json.load(f)
    jsonschema.Draft202012Validator.check_schema(s)
    return jsonschema.Draft202012Validator(s)


def check(validator, instance, what):
    errors = sorted(validator.iter_errors(instance), key=str)
    if errors:
        sys.exit(f"FAIL: {what} does not follow its schema: {errors[0].message} at {list(errors[0].absolute_path)}")


table, line = schema("kadmire-table.schema.json"), schema("summary-line.schema.json")
with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
    example = os.path.join(work, "tone_1k_70dB_CdB(100,100).wav")
    shutil.copy(os.path.join(source, "examples", "tone_1k_70dB_CdB(100,100).wav"), example)
    reports = []
    for name, args in (("whole", []), ("short", ["-e", "300", "-x", "40"])):
        report = subprocess.run([kadmire, "-i", example, *args], cwd=work, capture_output=True, text=True, check=True).stdout
        path = os.path.join(work, name + ".txt")
        with open(path, "w") as f:
            f.write(report)
        reports.append(path)
    for path in reports:
        printed = subprocess.run([kadmire_table, "--json", path], capture_output=True, text=True, check=True).stdout
        check(table, json.loads(printed), f"kadmire-table --json {os.path.basename(path)}")
    # A batch with a file that succeeds, one that fails (no calibration), one that is no recording.
    corpus = os.path.join(work, "corpus")
    os.makedirs(corpus)
    shutil.copy(example, corpus)
    shutil.copy(example, os.path.join(corpus, "untagged.wav"))
    with open(os.path.join(corpus, "broken.wav"), "w") as f:
        f.write("not a recording")
    done = subprocess.run([kadmire_batch, "--quiet", "--json", "--out", os.path.join(work, "out"), corpus],
                          capture_output=True, text=True)
    if done.returncode != 1:
        sys.exit(f"FAIL: kadmire-batch ended with status {done.returncode}, not 1: {done.stderr}")
    with open(os.path.join(work, "out", "summary.jsonl")) as f:
        lines = [json.loads(text) for text in f]
    if sorted(r["status"] for r in lines) != ["failed", "failed", "ok"]:
        sys.exit(f"FAIL: unexpected rows {[(r['file'], r['status']) for r in lines]}")
    for r in lines:
        check(line, r, f"the summary line of {r['file']}")
    # With --percentiles: the added columns (nP_sone, nP_phon, mean_short_term_sone), failed rows too.
    done = subprocess.run([kadmire_batch, "--quiet", "--json", "--percentiles", "0,5,50,90,100", "--out",
                           os.path.join(work, "pct"), corpus], capture_output=True, text=True)
    if done.returncode != 1:
        sys.exit(f"FAIL: kadmire-batch --percentiles ended with status {done.returncode}, not 1: {done.stderr}")
    with open(os.path.join(work, "pct", "summary.jsonl")) as f:
        pct_lines = [json.loads(text) for text in f]
    for r in pct_lines:
        if "n50_sone" not in r or "n100_phon" not in r or "mean_short_term_sone" not in r:
            sys.exit(f"FAIL: a --percentiles summary line without its added columns: {r}")
        check(line, r, f"the --percentiles summary line of {r['file']}")
    # The schema holds the rules that matter: a wrong status, a missing column and a text
    # where a number belongs are refused.
    ok = next(r for r in lines if r["status"] == "ok")
    for broken in ({**ok, "status": "done"}, {k: v for k, v in ok.items() if k != "n5_sone"},
                   {**ok, "max_short_term_sone": "8.54"}, {**ok, "error": "cannot read it"}):
        if line.is_valid(broken):
            sys.exit("FAIL: the summary line's schema takes a line it should refuse")
    # The one text an ok row's error holds: the note of a stream that ended short (kadmire-live).
    check(line, {**ok, "error": "ended short: after 24960 of the 64000 sample frames the header states (0.780 of 2.000 s)"},
          "an ok row of a stream that ended short")
print(f"kadmire-table --json ({len(reports)} reports) and {len(lines)} summary lines follow docs/schema")
