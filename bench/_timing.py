"""Shared timing helpers: every benchmark measures pyvorlan and its peer on
the same input in the same run and prints peer time / our time."""

import gc
import time


def best_time(fn, repeat=5, min_seconds=0.05):
    """The fastest time of one call of `fn()`, in seconds, over `repeat`
    measurements (garbage collection off while timing, so a collection does
    not land on one side only). A call that takes less than `min_seconds` is
    repeated within each measurement, so short operations are measured warm
    rather than dominated by the first touch of memory."""
    number = 1
    start = time.perf_counter()
    fn()
    once = time.perf_counter() - start
    if once < min_seconds:
        number = max(1, int(min_seconds / max(once, 1e-6)))
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            for _ in range(number):
                fn()
            best = min(best, (time.perf_counter() - start) / number)
        finally:
            gc.enable()
    return best


def report(name, ours, peer, target=None, lower_is_ok=False):
    """Prints `name: ratio` (peer time / our time) with both times, and
    whether the target holds. With `lower_is_ok`, the target is a bound on
    how much slower we may be (ratio >= 1/target)."""
    ratio = peer / ours
    line = f"{name}: {ratio:.2f}  (ours {ours * 1e3:.1f} ms, peer {peer * 1e3:.1f} ms)"
    if target is not None:
        ok = ratio >= (1 / target if lower_is_ok else target)
        bound = f">= 1/{target}" if lower_is_ok else f">= {target}"
        line += f"  target {bound}: {'met' if ok else 'MISSED'}"
    print(line, flush=True)
    return ratio
