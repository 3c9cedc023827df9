"""Markdown templates and the report they make.

A template file holds one or more parts. A line `<!-- name -->` starts the part called name;
text before the first such line is the part "main". In a part, `{{key}}` stands for a value
that the script fills in; a key without a value is an error. The prose lives in the templates,
the numbers come from the figures. Where an optional part is left empty, the blank lines
around it close up: the report never has two blank lines in a row.
"""

import re
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPORT_TEMPLATE = HERE / "report.md"

_PART = re.compile(r"^<!-- ([\w-]+) -->$", re.M)
_PLACEHOLDER = re.compile(r"\{\{\s*(\w+)\s*\}\}")


class TemplateError(Exception):
    pass


class Template:
    def __init__(self, path):
        self.path = Path(path)
        pieces = _PART.split(self.path.read_text())
        self.parts = {"main": pieces[0].strip("\n")}
        for name, text in zip(pieces[1::2], pieces[2::2]):
            self.parts[name] = text.strip("\n")

    def fill(self, part="main", **values):
        if part not in self.parts:
            raise TemplateError(f"{self.path.name} has no part {part}")

        def value(match):
            key = match.group(1)
            if key not in values:
                raise TemplateError(f"{self.path.name}, part {part}: no value for {{{{{key}}}}}")
            return str(values[key])

        return tidy(_PLACEHOLDER.sub(value, self.parts[part]))


def tidy(text):
    """Closes up the blank lines that an empty part leaves."""
    return re.sub(r"\n{3,}", "\n\n", text).strip("\n")


def table_rows(rows):
    """Markdown table rows, one a tuple of cells."""

    def cell(value):
        return f" {value} " if str(value) else " "

    return "\n".join("|" + "|".join(cell(value) for value in row) + "|" for row in rows)


def target_note(met):
    return "yes" if met else "**no**"


def text_table(rows):
    """The summary table for the terminal."""
    headers = ("Figure", "Measured", "Target", "Within")
    widths = [max(len(str(r[i])) for r in [headers, *rows]) for i in range(4)]
    lines = ["  ".join(str(h).ljust(w) for h, w in zip(headers, widths)),
             "  ".join("-" * w for w in widths)]
    for row in rows:
        lines.append("  ".join(str(c).replace("**", "").ljust(w) for c, w in zip(row, widths)))
    return "\n".join(lines)


def markdown(build, started, duration, summary_rows, facts, sections):
    """The whole report: the summary table, the machine, then each figure's section."""
    text = Template(REPORT_TEMPLATE).fill(
        build=build, started=started, duration=f"{duration:.0f}",
        summary=table_rows(summary_rows),
        machine="\n".join(f"- {key}: {value}" for key, value in facts.items()),
        sections="\n\n".join(section for section in sections if section))
    return text + "\n"
