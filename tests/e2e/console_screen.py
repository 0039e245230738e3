"""What a terminal shows of a console program's output under Wine.

Wine draws its console on the terminal: the text, and a few control
sequences of its own to hide the cursor while it draws, to move it along a
row and to erase the rest of a row. A Screen follows them as a terminal
does, so that a line rewritten in place shows as its last state, and keeps
each state a row went through."""

import re

SEQUENCE = re.compile(r"\x1b\[([0-?]*)([ -/]*)([@-~])|\x1b\][^\x07]*\x07")


class Screen:
    def __init__(self, output=""):
        self.rows = [""]
        self.row = 0
        self.column = 0
        # The row the cursor was on each time it went back to the start of
        # that row or Wine ended a drawing: the states a rewritten line went through.
        self.frames = []
        self.feed(output)

    def feed(self, output):
        at = 0
        while at < len(output):
            sequence = SEQUENCE.match(output, at)
            if sequence:
                self._control(sequence)
                at = sequence.end()
                continue
            char = output[at]
            at += 1
            if char == "\r":
                self.frames.append(self.rows[self.row])
                self.column = 0
            elif char == "\n":
                self.row += 1
                if self.row == len(self.rows):
                    self.rows.append("")
            elif char == "\b":
                self.column = max(0, self.column - 1)
            elif char == "\a":
                pass
            elif char < " ":
                raise ValueError(f"a control character the screen does not know: {char!r}")
            else:
                line = self.rows[self.row].ljust(self.column)
                self.rows[self.row] = line[:self.column] + char + line[self.column + 1:]
                self.column += 1

    def _control(self, sequence):
        if sequence.group(0).startswith("\x1b]"):
            return  # the window title
        parameters, final = sequence.group(1), sequence.group(3)
        count = int(parameters) if parameters.isdigit() else 1
        if parameters.startswith("?") and final in "hl":
            if parameters == "?25" and final == "h":
                self.frames.append(self.rows[self.row])  # Wine has drawn a change
            return  # showing or hiding the cursor
        if final == "m":
            return  # colours
        if final == "K" and parameters in ("", "0"):
            self.rows[self.row] = self.rows[self.row][:self.column]
        elif final == "C":
            self.column += count
        elif final == "D":
            self.column = max(0, self.column - count)
        elif final == "G":
            self.column = count - 1
        else:
            raise ValueError(f"a control sequence the screen does not know: {sequence.group(0)!r}")

    def text(self):
        """What the screen shows, a row a line, each line ending in CRLF but the last."""
        return "\r\n".join(row.rstrip(" ") for row in self.rows)

    def blank(self):
        return not self.text().strip() and (self.row, self.column) == (0, 0)
