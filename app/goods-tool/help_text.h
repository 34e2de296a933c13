// The tool's help as a terminal of 80 columns shows it. The texts are written (and translated)
// in paragraphs whose line breaks need not fit: each paragraph is filled anew here, so a longer
// translation still keeps within the width.
#pragma once

#include <QString>

constexpr int kHelpWidth = 80;

// Fills `text` into lines of at most `width` characters, keeping its layout:
// - a blank line stays a blank line;
// - a paragraph is a line and the lines below it that start where its text starts;
// - an indented line is a label and its text ("  --excel  the form...", a column table's row):
//   its text starts at the indent of the line below it when that line continues it, else after
//   the line's last run of two or more blanks; the label stays, the text is filled below it;
// - a line indented otherwise than the one before (a literal such as a CSV header) stands alone.
// A word longer than the room left has a line of its own.
QString FillHelp(const QString &text, int width = kHelpWidth);

// `lead` then the synopsis's items, an option in brackets kept whole ("[--from DATE]"), in lines
// of at most `width` characters, each following line starting below the first item. Every line
// ends with a newline.
QString SynopsisLines(const QString &lead, const QString &synopsis, int width = kHelpWidth);
