"""`python -m pyvorlan` runs the command line."""

from .cli import main

main(prog_name="pyvorlan")
