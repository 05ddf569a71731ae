"""What the fuzzers share: running a target under atheris with a seed
corpus, and the rule that only the documented exceptions may leave the
module."""

import os
import random
import sys
import tempfile

import atheris

SEED_TEXTS = [
    "[ [ ATTR ]+ ] [ [ VAL : AV->AVP ]+ ]*",
    "{ [ [ VAL ] ] }{1}",
    "[ [ BLANK ] ]",
    "[ [ BLANK? VAL ] ]",
    "[ [] ]",
    "[ [ VAL #'a' #'b' = TRIM.UC : RT->REC ] ]",
    '[ [ (VAL){";"} ] ]',
    '[ [ (VAL){""""} ] ]',
    "[ [ VAL = SUBSTR(2,3) ] ]",
    "[ [ VAL : LT->JOIN(0, 1, 'b''c') ] ]",
    "[ [ VAL : ^(LT & !BLANK)*->REC ] ]",
    "$name = [ ATTR = TRIM.UC ] BLANK? <NORM, ANCH(0)> { 'Total'? [ [ SKIP ] [ $name ]+ ] "
    "[ [ VAL #'key' ] [ (VAL : ^(LT & !BLANK)*->REC){';'} ]+ ]+ }+",
    "[ [ BLANK? SKIP | VAL ] ]",
    "[ [ VAL ':' VAL ] ]",
    "[ [ VAL '-' VAL '.' ] ]",
    "[ [ '(' VAL ')' ] ]",
    "[ [ (RT)->JOIN(0, 'id') VAL ] ]",
    "[ [ VAL : ((LT | RT) & AV)->REC ] ]",
    "[ [ VAL : (C+2..5)->REC, (P1..)->FILL(\" \") ] ]",
    "[ [ VAL : (BLANK)->REC(';') ] ] // comment",
    "<SPLIT(\"-\"), ANCH(1)> !BLANK? { ~\"x\"? [ { [ AUX ]? } ]{2} }*",
    "[ [ VAL : @'unit'='kg'->REC, 'Total'->REC ] ]",
    "[ [ VAL = REPL(\"a+\",\"b\").NORM.LC : -^ROW{3}->CONCAT('k') ] ]",
    "[ [ “typo”? VAL ] ]",
]


OPN_WORDS = [
    "[", "]", "{", "}", "(", ")", "<", ">", ",", "?", "|", "!", "~", "..", ".", "=", "->",
    "#", "@", "+", "-", "^", "*", "&", ":", "_", "VAL", "ATTR", "AUX", "SKIP", "FILL",
    "PREFIX", "SUFFIX", "AVP", "REC", "CONCAT", "JOIN", "LT", "RT", "AV", "BW", "ROW", "COL",
    "SR", "SC", "ST", "NCL", "CL", "STR", "EXT", "BLANK", "NORM", "ANCH", "SPLIT", "SUBSTR",
    "REPL", "UC", "LC", "TRIM", "R", "C", "P", "'x'", '"y"', "''", '""', "'it''s'", "'`'",
    "$f", "$f =", "0", "1", "7", "2147483647", "2147483648", "\u201ct\u201d", "// c\n", " ",
    "\n", "\r", "\t", "\x00", "\ufeff", "é", "𝄞", "EXT('p')", "[ [ VAL ] ]", "{ [ [ VAL ] ] }",
]
CSV_WORDS = [",", '"', '""', "\n", "\r\n", "\r", "a", " ", "\ufeff", "\x00", "é", "𝄞", ";"]


def structured_mutator(seeds, words):
    """A mutator that works on texts, not bytes: it starts from a seed (or
    the input), then inserts, deletes, repeats and splices pieces of text.
    The module is compiled without coverage instrumentation, so libFuzzer
    alone would keep mutating a single byte; this keeps the inputs close to
    the language."""
    texts = [t.encode("utf-8", "surrogatepass") for t in seeds]
    pieces = [w.encode("utf-8", "surrogatepass") for w in words] + [b"\xff", b"\xed\xa0\x80"]

    def mutate(data, max_size, seed):
        rng = random.Random(seed)
        if rng.random() < 0.1:
            return atheris.Mutate(data, max_size)
        out = bytearray(data if data and rng.random() < 0.5 else rng.choice(texts))
        for _ in range(rng.randint(1, 4)):
            op = rng.randrange(5)
            i = rng.randint(0, len(out))
            j = rng.randint(i, min(len(out), i + 16))
            if op == 0:
                out[i:i] = rng.choice(pieces)
            elif op == 1:
                del out[i:j]
            elif op == 2:
                out[i:j] = rng.choice(pieces)
            elif op == 3:
                out[i:i] = out[i:j] * rng.randint(1, 8)
            else:
                other = rng.choice(texts)
                k = rng.randint(0, len(other))
                out[i:] = other[k:]
        return bytes(out[:max_size])

    return mutate


def run(test_one, extra_seeds=(), words=OPN_WORDS):
    """Fuzzes `test_one(data: bytes)` with libFuzzer's arguments from the
    command line; a corpus directory given there is seeded first when it is
    empty (else a temporary one is used)."""
    args = list(sys.argv)
    dirs = [a for a in args[1:] if not a.startswith("-")]
    if not dirs:
        corpus = tempfile.mkdtemp(prefix="pyvorlan-fuzz-")
        args.append(corpus)
        dirs = [corpus]
    corpus = dirs[0]
    seeds = [*SEED_TEXTS, *extra_seeds]
    os.makedirs(corpus, exist_ok=True)
    if not os.listdir(corpus):
        for i, text in enumerate(seeds):
            with open(os.path.join(corpus, f"seed-{i}"), "wb") as f:
                f.write(text.encode("utf-8", "surrogatepass"))
    if not any(a.startswith("-max_len=") for a in args):
        args.append("-max_len=65536")
    atheris.Setup(args, test_one, custom_mutator=structured_mutator(seeds, words))
    atheris.Fuzz()


def text_of(data):
    """The input as a str: UTF-8 where it decodes, with the undecodable
    bytes as lone surrogates (which the module must refuse cleanly)."""
    return data.decode("utf-8", "surrogateescape")
