/*
 * Breaks help text and synopses anew at a given width. FillHelp walks the lines once: TextColumn
 * splits a line into label and text, the following lines indented to that column join the
 * paragraph, and Fill lays out the words. SynopsisLines feeds the same Fill with bracketed items
 * as its words. Fill ends each line with a newline, so its callers add one only for a blank line.
 */
#include "goods-tool/help_text.h"

#include <QStringList>

namespace {

QString RightTrimmed(QString line) {
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    return line;
}

int Indent(const QString &line) {
    int n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// Where the text of `line` starts (see FillHelp); `next` is the line below it, "" when none.
int TextColumn(const QString &line, const QString &next) {
    const int indent = Indent(line);
    if (indent == 0) return 0;
    const int below = Indent(next);
    if (!next.isEmpty() && below > indent && below < line.size() && line[below - 1] == ' ' &&
        line[below] != ' ')
        return below;
    // Each run of two or more blanks moves the column, so the last one wins: in "  code  N  whole"
    // it goes from 2 to 8 and then to 11. With no such run, all after the indent is text.
    int column = indent;
    for (int i = indent; i + 1 < line.size(); ++i) {
        if (line[i] != ' ' || line[i + 1] != ' ') continue;
        while (i < line.size() && line[i] == ' ') ++i;
        column = i;
    }
    return column;
}

// The label, then the words in lines of at most `width`, each further line at `column`.
void Fill(const QString &label, int column, const QStringList &words, int width, QString &out) {
    QString line = label;
    bool bare = true;  // no word on the line yet
    for (const QString &word : words) {
        // The 1 is the blank before the word. A bare line skips the test, so an overlong word goes
        // out whole and the first word stays beside its label.
        if (!bare && line.size() + 1 + word.size() > width) {
            out += line + '\n';
            line = QString(column, ' ');
            bare = true;
        }
        if (!bare) line += ' ';
        line += word;
        bare = false;
    }
    out += line + '\n';
}

}  // namespace

QString FillHelp(const QString &text, int width) {
    QStringList lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();  // the final newline
    // Done before any line is looked at: a line of blanks must count as empty to end a paragraph,
    // and blanks at a line's end would pass for the gap before its text.
    for (QString &line : lines) line = RightTrimmed(line);
    QString out;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString &line = lines[i];
        if (line.isEmpty()) {
            out += '\n';
            ++i;
            continue;
        }
        const int column = TextColumn(line, i + 1 < lines.size() ? lines[i + 1] : QString());
        QStringList words = line.mid(column).split(' ', Qt::SkipEmptyParts);
        for (++i; i < lines.size() && !lines[i].isEmpty() && Indent(lines[i]) == column; ++i)
            words += lines[i].split(' ', Qt::SkipEmptyParts);
        Fill(line.left(column), column, words, width, out);
    }
    return out;
}

QString SynopsisLines(const QString &lead, const QString &synopsis, int width) {
    // The items: split at blanks outside brackets.
    QStringList items;
    QString item;
    int depth = 0;
    for (const QChar c : synopsis) {
        if (c == '[') ++depth;
        if (c == ']' && depth > 0) --depth;
        if (c == ' ' && depth == 0) {
            if (!item.isEmpty()) items += item;
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.isEmpty()) items += item;
    QString out;
    Fill(lead, static_cast<int>(lead.size()), items, width, out);
    return out;
}
