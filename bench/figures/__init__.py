"""The figures of `make bench`, one module each; every module in this folder that sets NUMBER
is one, and the report lists them in the order of their numbers.

A figure module defines:

  NUMBER                  its number in the report and in --only (a whole number, unique)
  TITLE                   what it measures, in a few words, for --help
  measure(bench)          runs the measurement (bench is a support.Bench) and returns its
                          result, a dict; it prints its progress with support.say
  summary_rows(result)    the rows of the summary table at the top of the report:
                          (figure, measured, target, within target), figure starting "N. "
  section(result, bench)  its Markdown section, "## N. ..." on, or "" for none

and keeps the prose of its section in the Markdown template beside it, under the same name
(report.Template reads it). A figure that cannot run here (a program is missing) says so in
its result, its rows and its section instead of failing: no figure makes the script fail.
"""

import importlib
import pkgutil
from pathlib import Path

TEMPLATES = Path(__file__).resolve().parent


def template_path(module_name):
    """The template of a figure module, given its __name__."""
    return TEMPLATES / (module_name.rsplit(".", 1)[-1] + ".md")


def all_figures():
    """The figure modules, by number."""
    figures = {}
    for info in pkgutil.iter_modules([str(TEMPLATES)]):
        module = importlib.import_module(f"{__name__}.{info.name}")
        number = getattr(module, "NUMBER", None)
        if number is None:
            continue
        if number in figures:
            raise ImportError(f"figures {figures[number].__name__} and {module.__name__} are both "
                              f"number {number}")
        for name in ("TITLE", "measure", "summary_rows", "section"):
            if not hasattr(module, name):
                raise ImportError(f"figure {module.__name__} defines no {name}")
        figures[number] = module
    return [figures[number] for number in sorted(figures)]
