"""What the fuzzers share: running a target under atheris with a seed
corpus, and the rule that only the documented exceptions may leave the
module."""

import os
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


def run(test_one, extra_seeds=()):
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
    os.makedirs(corpus, exist_ok=True)
    if not os.listdir(corpus):
        for i, text in enumerate([*SEED_TEXTS, *extra_seeds]):
            with open(os.path.join(corpus, f"seed-{i}"), "wb") as f:
                f.write(text.encode("utf-8", "surrogatepass"))
    atheris.Setup(args, test_one)
    atheris.Fuzz()


def text_of(data):
    """The input as a str: UTF-8 where it decodes, with the undecodable
    bytes as lone surrogates (which the module must refuse cleanly)."""
    return data.decode("utf-8", "surrogateescape")
