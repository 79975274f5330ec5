#!/usr/bin/env python3
"""Prints the table of docs/performance.md from the JSON results of `make bench`.

Usage: bench/report.py build-bench/results
"""
import json
import pathlib
import sys

UNITS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

# (what, (binary, ours), (binary, peer) or a fixed figure, peer's name, goal)
# A figure is (binary, benchmark name) for its wall time in ms, or
# (binary, benchmark name, counter) for a counter.
ROWS = [
    ("Proximity filter + count, 1,000,000 points (ms)",
     ("bench_sqlite", "BM_OurProximityCount/1000000/iterations:20"),
     ("bench_sqlite", "BM_SqliteProximityCount/1000000/iterations:20"),
     "SQLite COUNT(*) WHERE", "< 100 (right press to grid)"),
    ("Proximity filter, 1,000,000 points (ms)",
     ("bench_filter", "BM_ProximityFilter/1000000"),
     ("bench_filter", "BM_HandWrittenLoop/1000000"),
     "hand-written loop over arrays", "practical limit"),
    ("Title click on NAME_EN, first: keys made, ascending, 1,000,000 points (ms)",
     ("bench_sqlite", "BM_OurClickClickLocate/1000000/iterations:3", "first_click_ms"),
     ("bench_sqlite", "BM_SqliteOrderOrderLookup/1000000/iterations:3", "first_click_ms"),
     "SQLite ORDER BY NAME_EN", "< 300"),
    ("Title click on NAME_EN, second: descending, 1,000,000 points (ms)",
     ("bench_sqlite", "BM_OurClickClickLocate/1000000/iterations:3", "second_click_ms"),
     ("bench_sqlite", "BM_SqliteOrderOrderLookup/1000000/iterations:3", "second_click_ms"),
     "SQLite ORDER BY NAME_EN DESC", "< 30"),
    ("First locate by NAME_EN after the clicks, 1,000,000 points (ms)",
     ("bench_sqlite", "BM_OurClickClickLocate/1000000/iterations:3", "first_locate_ms"),
     ("bench_sqlite", "BM_SqliteOrderOrderLookup/1000000/iterations:3", "first_locate_ms"),
     "SQLite CREATE INDEX + first lookup", "< 50"),
    ("Sort by X, 1,000,000 points (ms)",
     ("bench_sqlite", "BM_OurSortByX/1000000/iterations:3"),
     ("bench_sqlite", "BM_SqliteOrderByX/1000000/iterations:3"),
     "SQLite ORDER BY X", "< 1500"),
    ("Locate by NAME_EN, indexed, 1,000,000 points (us)",
     ("bench_sqlite", "BM_OurLocateIndexed/1000000", None, "us"),
     ("bench_sqlite", "BM_SqliteLookupIndexed/1000000", None, "us"),
     "SQLite WHERE NAME_EN=? with index", "< 100 ms (one keystroke)"),
    ("Build of the name index, 1,000,000 points (ms)",
     ("bench_sqlite", "BM_OurLocateIndexed/1000000", "first_locate_ms"),
     ("bench_sqlite", "BM_SqliteLookupIndexed/1000000", "index_build_ms"),
     "SQLite CREATE INDEX", "-"),
    ("Locate by NAME_EN, no index, 1,000,000 points (ms)",
     ("bench_sqlite", "BM_OurLocateScan/1000000/iterations:10"),
     ("bench_sqlite", "BM_SqliteLookupScan/1000000/iterations:10"),
     "SQLite WHERE NAME_EN=? NOT INDEXED", "-"),
    ("Load base file, 1,000,000 points (ms)",
     ("bench_sqlite", "BM_OurLoad/1000000/iterations:2"),
     ("bench_sqlite", "BM_SqliteLoad/1000000/iterations:2"),
     "SQLite file to :memory: (backup)", "< 1500"),
    ("Save base file, 1,000,000 points (ms)",
     ("bench_sqlite", "BM_OurSave/1000000/iterations:2"),
     ("bench_sqlite", "BM_SqliteSave/1000000/iterations:2"),
     "SQLite :memory: to file (backup)", "-"),
    ("Decode JPEG 8000 x 8000 (ms)",
     ("bench_picture", "BM_DecodeJpeg/8000"),
     ("bench_picture", "BM_Djpeg/8000"),
     "djpeg", "< 1500"),
    ("Decode JPEG 16000 x 16000 (ms)",
     ("bench_picture", "BM_DecodeJpeg/16000"),
     ("bench_picture", "BM_Djpeg/16000"),
     "djpeg", "< 1500"),
    ("Paint full-HD frame at 100 %, 16000 map (ms)",
     ("bench_picture", "BM_Draw100/16000"), None, "-", "< 100"),
    ("Paint full-HD frame at 50 %, 16000 map (ms)",
     ("bench_picture", "BM_Draw50/16000"), None, "-", "< 100"),
    ("Paint full-HD frame at fit, 16000 map (ms)",
     ("bench_picture", "BM_DrawFit/16000"), None, "-", "< 100"),
    ("Right press on the map to filtered grid shown, 1,000,000 points, 16000 map at 50 % (ms)",
     ("bench_mapview", "BM_RightPressToFilteredGrid/1000000"), None, "-", "< 100"),
    ("Drag release to repainted view, 16000 map at 50 % (ms)",
     ("bench_mapview", "BM_DragReleaseRepaints/1000000"), None, "-", "< 100"),
    ("Zoom change 50 % / 75 % to repainted view, 16000 map (ms)",
     ("bench_mapview", "BM_ZoomChangeRepaints/1000000"), None, "-", "< 100"),
    ("Title click to list sorted by a name, 1,000,000 points (ms)",
     ("bench_mapview", "BM_TitleClickSortsByName/1000000"), None, "-", "< 1500"),
    ("First title click on the name column of a base just loaded, 1,000,000 points (ms)",
     ("bench_mapview", "BM_TitleClickNameFirstThenSecond/1000000/iterations:3", "first_click_ms"),
     None, "-", "< 300"),
    ("Second title click on the name column, 1,000,000 points (ms)",
     ("bench_mapview", "BM_TitleClickNameFirstThenSecond/1000000/iterations:3",
      "second_click_ms"), None, "-", "< 30"),
    ("Title click to list sorted by X or Y, 1,000,000 points (ms)",
     ("bench_mapview", "BM_TitleClickSortsByX/1000000"), None, "-", "< 1500"),
    ("Incremental-search keystroke, found, 1,000,000 points (ms)",
     ("bench_mapview", "BM_SearchKeystrokeFound/1000000"), None, "-", "< 100"),
    ("Incremental-search keystroke, no match (whole list), 1,000,000 points (ms)",
     ("bench_mapview", "BM_SearchKeystrokeNoMatch/1000000"), None, "-", "< 100"),
    ("Open the 16000 map with its same-named base of 1,000,000 points (ms)",
     ("bench_mapview", "BM_OpenMapWithBase/1000000"), None, "-", "< 1500"),
    ("Grid attached to 1,000,000 points (ms)",
     ("bench_pointgrid", "BM_AttachGrid/1000000"), None, "-", "< 100"),
    ("Grid follows a cursor move and reads a screenful, 1,000,000 points (us)",
     ("bench_pointgrid", "BM_FollowCursorAndReadScreen/1000000", None, "us"), None, "-",
     "< 100 ms"),
    ("A description of 1,000,000 characters without blanks becomes current: memo, grid "
     "and edit window redrawn (ms)",
     ("bench_hostile", "BM_LongDescriptionBecomesCurrent/1000000"), None, "-", "< 100"),
    ("The 380-byte EMF with a pen 4,000,000 pixels wide, drawn (ms)",
     ("bench_hostile", "BM_WidePenEmf/51"), None, "-", "< 2000"),
    ("The 9 KB EMF with that pen along 2,200 points, refused (ms)",
     ("bench_hostile", "BM_WidePenEmf/2200"), None, "-", "< 2000"),
    ("WMF poly-polygon of 20,000 points over every row, refused (ms)",
     ("bench_hostile", "BM_WmfPolyPolygon/20000"), None, "-", "< 2000"),
    ("Costliest outline the budget still draws, 1000 x 1000 EMF (ms)",
     ("bench_hostile", "BM_ZigzagAtTheBudget"), None, "-", "< 2000"),
    ("Blank EMF of 16000 x 16000, no drawing (ms)",
     ("bench_hostile", "BM_BlankEmf/16000"), None, "-", "< 2000"),
    ("Base of 100,000 field definitions loaded (ms)",
     ("bench_hostile", "BM_LoadManyFieldDefinitions/100000"), None, "-", "< 500"),
    ("Export to CSV, 1,000,000 points (ms)",
     ("bench_exchange", "BM_ExportCsv/1000000"),
     ("bench_exchange", "BM_SqliteShellCsvExport/1000000"),
     "sqlite3 shell, .mode csv, same rows", "< 1000"),
    ("Read a CSV file of 100,000 rows into a table (ms)",
     ("bench_exchange", "BM_ReadCsv/100000"), None, "-", "-"),
    ("Import a CSV file of 100,000 rows into a base of 100,000 points, merge included (ms)",
     ("bench_exchange", "BM_ImportCsv/100000"), None, "-", "< 1000"),
    ("Point layer alone, full-HD frame at 100 % while panning, 16000 map, 1,000,000 points (ms)",
     ("bench_pointlayer", "BM_LayerFrame100/1000000"), None, "-", "< 16"),
    ("Point layer alone, full-HD frame at 50 % while panning, 16000 map, 1,000,000 points (ms)",
     ("bench_pointlayer", "BM_LayerFrame50/1000000"), None, "-", "< 16"),
    ("Point layer alone, full-HD frame at fit (density shade), 16000 map, 1,000,000 points (ms)",
     ("bench_pointlayer", "BM_LayerFrameFit/1000000"), None, "-", "< 16"),
    ("Point layer alone, first frame of an unseen window at 100 %, 1,000,000 points (ms)",
     ("bench_pointlayer", "BM_LayerJumpFrame100/1000000/iterations:24"), None, "-", "< 16"),
    ("Point layer alone, first frame of an unseen window at 50 %, 1,000,000 points (ms)",
     ("bench_pointlayer", "BM_LayerJumpFrame50/1000000/iterations:24"), None, "-", "< 16"),
    ("Map picture and point layer, full-HD frame at 100 %, 1,000,000 points (ms)",
     ("bench_pointlayer", "BM_MapAndLayerFrame100/1000000"), None, "-", "< 16"),
    ("Map picture and point layer, full-HD frame at 50 %, 1,000,000 points (ms)",
     ("bench_pointlayer", "BM_MapAndLayerFrame50/1000000"), None, "-", "< 16"),
    ("Map picture and point layer, full-HD frame at fit, 1,000,000 points (ms)",
     ("bench_pointlayer", "BM_MapAndLayerFrameFit/1000000"), None, "-", "< 16"),
    ("Right press to the layer redrawn with the circle at 50 %, 1,000,000 points (ms)",
     ("bench_pointlayer", "BM_RightPressRedrawsWithCircle/1000000"), None, "-", "< 100"),
    ("Point index laid out from the table after a 1,000,000-point load (ms)",
     ("bench_pointlayer", "BM_IndexAfterLoad/1000000"),
     ("bench_pointlayer", "BM_IndexAssign<PackedPointTree>/0/1000000"),
     "packed R-tree, from the points alone", "< 50"),
    ("Point index: one point moved, 1,000,000 points (us)",
     ("bench_pointlayer", "BM_IndexMove<PointIndex>/0/1000000", None, "us"),
     ("bench_pointlayer", "BM_IndexMove<PackedPointTree>/0/1000000", None, "us"),
     "packed R-tree", "< 5"),
    ("Point index: one point removed and one added, 1,000,000 points (us)",
     ("bench_pointlayer", "BM_IndexRemoveAdd<PointIndex>/0/1000000", None, "us"),
     ("bench_pointlayer", "BM_IndexRemoveAdd<PackedPointTree>/0/1000000", None, "us"),
     "packed R-tree", "< 5"),
    ("Post of a moved point with the index following, 1,000,000 points (us)",
     ("bench_pointlayer", "BM_TablePostWithIndex/1000000", None, "us"),
     ("bench_pointlayer", "BM_TablePost/1000000", None, "us"),
     "the same post, no index", "-"),
    ("Delete and append of a point with the index following, 1,000,000 points (us)",
     ("bench_pointlayer", "BM_TableDeleteAppendWithIndex/1000000", None, "us"),
     ("bench_pointlayer", "BM_TableDeleteAppend/1000000", None, "us"),
     "the same, no index", "-"),
    ("Point index: the points of a full-HD window at 100 %, 1,000,000 points (us)",
     ("bench_pointlayer", "BM_IndexRect100<PointIndex>/0/1000000", None, "us"),
     ("bench_pointlayer", "BM_IndexRect100<PackedPointTree>/0/1000000", None, "us"),
     "packed R-tree", "-"),
    ("Point index: the marker nearest a click, 1,000,000 points (us)",
     ("bench_pointlayer", "BM_IndexNearest<PointIndex>/0/1000000", None, "us"),
     ("bench_pointlayer", "BM_IndexNearest<PackedPointTree>/0/1000000", None, "us"),
     "packed R-tree", "-"),
    ("Start-up to the main window shown, in-process (ms)",
     ("bench_startup", "BM_StartUpToMainWindowShown/iterations:20"), None, "-", "< 100"),
    ("Resident growth, 1,000,000 points loaded (MiB)",
     ("bench_memory", "BM_ResidentWithPoints/1000000/iterations:1", "resident_growth_MB"),
     ("bench_memory", "BM_ResidentSqlitePoints/1000000/iterations:1", "resident_growth_MB"),
     "SQLite :memory: with the same points", "< 250"),
    ("Resident growth, 1,000,000 points loaded, two title clicks on NAME_EN and a locate (MiB)",
     ("bench_memory", "BM_ResidentWithPointsSortedLocated/1000000/iterations:1",
      "resident_growth_MB"), None, "-", "-"),
    ("Edit posted with its undo step, the journal appending and syncing it, 1,000,000 "
     "points (us)",
     ("bench_journal", "BM_PostWithJournal/1000000/real_time", None, "us"),
     ("bench_journal", "BM_SqliteUpdateWal/1000000/real_time", None, "us"),
     "SQLite UPDATE of one row committed, WAL, synchronous=FULL", "< 2 ms over the post"),
    ("The same, against SQLite's rollback journal (us)",
     ("bench_journal", "BM_PostWithJournal/1000000/real_time", None, "us"),
     ("bench_journal", "BM_SqliteUpdateRollback/1000000/real_time", None, "us"),
     "SQLite UPDATE of one row committed, rollback journal, synchronous=FULL", "-"),
    ("The same edit posted without the journal, 1,000,000 points (us)",
     ("bench_journal", "BM_PostWithoutJournal/1000000/real_time", None, "us"), None, "-", "-"),
    ("Import of 100,000 points into 1,000,000 as one step, the journal included (ms)",
     ("bench_journal", "BM_JournalImport/1000000/real_time"), None, "-", "-"),
    ("Its journal entry, 4.8 MB, made, written and synced (ms)",
     ("bench_journal", "BM_JournalImport/1000000/real_time", "journal_ms"), None, "-", "-"),
    ("Journal of 10,000 edits and a 100,000-point import decoded and put back onto "
     "1,000,000 points just loaded (ms)",
     ("bench_journal", "BM_ReplayJournal/1000000/real_time"), None, "-", "< 1000"),
    ("Resident growth, 16000 x 16000 map open (MiB)",
     ("bench_memory", "BM_ResidentWithMap/16000/iterations:1", "resident_growth_MB"),
     ("fixed", 16000 * 16000 * 4 / 2**20),
     "its pixels at 4 bytes each", "-"),
]


def load(results):
    runs = {}
    for path in sorted(pathlib.Path(results).glob("bench_*.json")):
        try:
            data = json.loads(path.read_text())
        except (OSError, ValueError):
            continue
        named = {}
        for b in data.get("benchmarks", []):
            # A run with repetitions stands for itself by its median.
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    named[b["run_name"]] = b
            else:
                named.setdefault(b["name"], b)
        runs[path.stem] = named
    return runs


def figure(runs, spec):
    if spec is None:
        return None
    if spec[0] == "fixed":
        return spec[1]
    binary, name = spec[0], spec[1]
    counter = spec[2] if len(spec) > 2 else None
    unit = spec[3] if len(spec) > 3 else "ms"
    # A run with --benchmark_repetitions reports medians under their own name.
    run = runs.get(binary, {}).get(name) or runs.get(binary, {}).get(name + "_median")
    if run is None or run.get("error_occurred"):
        return None
    if counter:
        return run.get(counter)
    return run["real_time"] * UNITS[run["time_unit"]] / UNITS[unit]


def show(value):
    if value is None:
        return "-"
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def main():
    runs = load(sys.argv[1] if len(sys.argv) > 1 else "build-bench/results")
    print("| What | Ours | Peer | Peer's figure | Ratio ours/peer | Goal |")
    print("|---|---:|---|---:|---:|---|")
    for what, ours_spec, peer_spec, peer, goal in ROWS:
        ours = figure(runs, ours_spec)
        theirs = figure(runs, peer_spec)
        ratio = f"{ours / theirs:.2f}" if ours is not None and theirs else "-"
        print(f"| {what} | {show(ours)} | {peer} | {show(theirs)} | {ratio} | {goal} |")


if __name__ == "__main__":
    main()
