"""Shared timing helpers: every benchmark measures pyvorlan and its peer on
the same input in the same run and prints peer time / our time.

Every line with a target says `met` or `MISSED`; a script ends with
`sys.exit(exit_code())`, which is non-zero when any target was missed, so a
regression fails `make bench` instead of hiding in the figures."""

import gc
import time

_missed = []


def _calls_per_measurement(fn, min_seconds):
    start = time.perf_counter()
    fn()
    once = time.perf_counter() - start
    return max(1, int(min_seconds / max(once, 1e-6))) if once < min_seconds else 1


def _measure(fn, number):
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        for _ in range(number):
            fn()
        return (time.perf_counter() - start) / number
    finally:
        gc.enable()


def best_time(fn, repeat=5, min_seconds=0.05):
    """The fastest time of one call of `fn()`, in seconds, over `repeat`
    measurements (garbage collection off while timing, so a collection does
    not land on one side only). A call that takes less than `min_seconds` is
    repeated within each measurement, so short operations are measured warm
    rather than dominated by the first touch of memory."""
    number = _calls_per_measurement(fn, min_seconds)
    return min(_measure(fn, number) for _ in range(repeat))


def best_times(ours, peer, repeat=5, min_seconds=0.05):
    """best_time of both functions, their measurements taken in turns: on a
    machine shared with other work, a burst of load then slows both sides
    rather than whichever happened to be running."""
    return tuple(best_times_in_turns([ours, peer], repeat, min_seconds))


def best_times_in_turns(fns, repeat=5, min_seconds=0.05):
    """best_time of each function, their measurements taken in turns (see
    best_times): for comparing one operation at several sizes, too."""
    numbers = [_calls_per_measurement(fn, min_seconds) for fn in fns]
    best = [float("inf")] * len(fns)
    for _ in range(repeat):
        for i, (fn, number) in enumerate(zip(fns, numbers)):
            best[i] = min(best[i], _measure(fn, number))
    return best


def verdict(ok, name):
    """`met` or `MISSED` for a target line; a miss is remembered for exit_code()."""
    if not ok:
        _missed.append(name)
    return "met" if ok else "MISSED"


def exit_code():
    """0 when every target was met; otherwise names the misses and returns 1."""
    if _missed:
        print(f"{len(_missed)} target(s) MISSED: {'; '.join(_missed)}", flush=True)
    return 1 if _missed else 0


def report(name, ours, peer, target=None, lower_is_ok=False):
    """Prints `name: ratio` (peer time / our time) with both times, and
    whether the target holds. With `lower_is_ok`, the target is a bound on
    how much slower we may be (ratio >= 1/target)."""
    ratio = peer / ours
    line = f"{name}: {ratio:.2f}  (ours {ours * 1e3:.1f} ms, peer {peer * 1e3:.1f} ms)"
    if target is not None:
        ok = ratio >= (1 / target if lower_is_ok else target)
        bound = f">= 1/{target}" if lower_is_ok else f">= {target}"
        line += f"  target {bound}: {verdict(ok, name)}"
    print(line, flush=True)
    return ratio
