// The translations of tavrelok-goods against its sources: every message the code marks has a
// finished translation that keeps the message's placeholders, and each catalogue holds what
// update_translations (lupdate over the same sources) would put in it now. A message added
// without its translation fails here, with the target to run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tool_support.h"

using namespace goodstest;

namespace {

// Ends the failure text of both tests over the real catalogues; they add the full stop themselves.
const char kFix[] =
    "bring the catalogue up to date with 'cmake --build --preset ci --target "
    "update_translations' and translate every message it marks unfinished";

// One message element of a catalogue. Context, source and comment together identify it (see
// KeyOf); the other fields describe its translation and may change without making it another
// message.
struct TsMessage {
    QString context;
    QString source;
    QString comment;  // the disambiguation, part of the message's identity
    bool numerus = false;
    QString type;       // of the translation: "", "unfinished", "vanished" or "obsolete"
    // Stays empty when the message has no translation element, or a plural one without forms. A
    // plain translation that is present but blank gives one empty string, which Problems reports
    // differently.
    QStringList forms;  // the translation, or each of its plural forms
};

// A catalogue as far as it could be read. After an XML error the messages parsed before it are
// still here, so error has to be looked at first, as Problems does.
struct TsCatalogue {
    QString language;
    std::vector<TsMessage> messages;
    QString error;  // why the XML could not be read, "" when it could
};

// Reads the XML as a stream. The outer loop looks for start elements at any depth and remembers
// the current context; when it meets a message, the inner loops consume that element whole, so
// nothing inside a message reaches the outer loop.
TsCatalogue ParseTs(const std::string &bytes) {
    TsCatalogue ts;
    QXmlStreamReader xml(QByteArray::fromStdString(bytes));
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto name = xml.name();
        if (name == u"TS") {
            ts.language = xml.attributes().value("language").toString();
        } else if (name == u"context") {
            // Cleared so that messages of a context without a name are not filed under the
            // previous one.
            context.clear();
        } else if (name == u"name") {
            context = xml.readElementText();
        } else if (name == u"message") {
            TsMessage m;
            m.context = context;
            m.numerus = xml.attributes().value("numerus") == u"yes";
            // Stops at the end of the message. This holds as long as each branch consumes its
            // child up to the closing tag, by reading its text, skipping it or walking its plural
            // forms.
            while (xml.readNextStartElement()) {
                if (xml.name() == u"source") {
                    m.source = xml.readElementText();
                } else if (xml.name() == u"comment") {
                    m.comment = xml.readElementText();
                } else if (xml.name() == u"translation") {
                    // The attribute is taken before the text, because readElementText moves the
                    // reader on to the end element, where the attributes are gone.
                    m.type = xml.attributes().value("type").toString();
                    if (!m.numerus) {
                        m.forms.push_back(xml.readElementText());
                        // The text read has already reached the end of the translation, so the
                        // loop for plural forms must not run: it would go on into the rest of the
                        // message.
                        continue;
                    }
                    while (xml.readNextStartElement()) {
                        if (xml.name() == u"numerusform")
                            m.forms.push_back(xml.readElementText());
                        else
                            xml.skipCurrentElement();
                    }
                } else {
                    // Children not needed here, such as the source locations lupdate writes, are
                    // passed over with all they contain.
                    xml.skipCurrentElement();
                }
            }
            ts.messages.push_back(m);
        }
    }
    if (xml.hasError()) ts.error = xml.errorString();
    return ts;
}

// How a problem names its message: the context and the first line of the source.
std::string Named(const TsMessage &m) {
    QString first = m.source.section('\n', 0, 0);
    // The source is longer than its first line only when more lines follow, so "gone\nand more" is
    // shown as "gone…" and a source of one line stays as it is.
    if (first.size() < m.source.size()) first += "…";
    std::string named = m.context.toStdString() + " \"" + first.toStdString() + "\"";
    if (!m.comment.isEmpty()) named += " (" + m.comment.toStdString() + ")";
    return named;
}

// A set, so a translation may reorder or repeat placeholders: "%2: %1" matches "%1: %2". The
// pattern wants digits, so %n is not among them and Problems checks it apart. All the digits are
// taken, which keeps %10 from passing for %1.
std::set<QString> Placeholders(const QString &text) {
    static const QRegularExpression placeholder("%(\\d+)");
    std::set<QString> found;
    for (const auto &match : placeholder.globalMatch(text)) found.insert(match.captured(0));
    return found;
}

// The plural forms a language's numerus messages need, as lrelease counts them.
int PluralForms(const QString &language) {
    static const std::map<QString, int> forms = {{"ru", 3}, {"en", 2}};
    // The country is cut off first, so "ru_RU" is looked up as "ru". A language not in the table
    // gives 0, which turns off the count of forms in Problems.
    const auto found = forms.find(language.section('_', 0, 0));
    return found == forms.end() ? 0 : found->second;
}

// What keeps the catalogue's messages from reaching the operator in its language, one line each.
std::vector<std::string> Problems(const TsCatalogue &ts) {
    // Lines come out in the order of the messages and, within one, in the order of the checks
    // below. TranslationCheck compares the whole list, so moving a check can change its expected
    // results.
    std::vector<std::string> problems;
    // The messages after the break are unknown, so the XML error is reported alone.
    if (!ts.error.isEmpty()) return {"not a catalogue: " + ts.error.toStdString()};
    for (const TsMessage &m : ts.messages) {
        const auto fault = [&](const std::string &what) {
            problems.push_back(Named(m) + ": " + what);
        };
        // The mark does not end the checks: an unfinished message with an empty translation gives
        // two lines, while one with a sound draft gives just this one.
        if (m.type == "unfinished")
            fault("unfinished");
        else if (m.type == "vanished" || m.type == "obsolete")
            fault("no longer in the sources");
        const int needed = PluralForms(ts.language);
        if (m.numerus && needed > 0 && m.forms.size() != needed)
            fault(std::to_string(m.forms.size()) + " plural forms where " +
                  ts.language.toStdString() + " has " + std::to_string(needed));
        for (const QString &form : m.forms) {
            // Trimmed first, so a translation of a single space counts as empty. The checks after
            // this would only add lines that follow from the emptiness, hence the continue.
            if (form.trimmed().isEmpty()) {
                fault("an empty translation");
                continue;
            }
            // Compared for every plural form on its own, so a placeholder lost in one of three
            // forms is found and that form is quoted.
            if (Placeholders(form) != Placeholders(m.source))
                fault("the translation \"" + form.toStdString() +
                      "\" does not keep the placeholders of the source");
            // The Russian singular form needs the number too: it serves 21 and 31 as well as 1, so
            // "одна ошибка" would be wrong for them.
            if (m.numerus && !form.contains("%n"))
                fault("the plural form \"" + form.toStdString() + "\" has no %n");
            // The operator's word for a kept catalogue; "поколение" is a developer's.
            if (ts.language.startsWith("ru") &&
                form.contains(QString::fromUtf8("поколени"), Qt::CaseInsensitive))
                fault("\"поколение\" in \"" + form.toStdString() + "\": say \"прежний каталог\"");
        }
        // A message with a type has already had its line above, so this is for those without any
        // mark. A plural translation that holds no forms ends up here too, after the line on their
        // count.
        if (m.forms.isEmpty() && m.type.isEmpty()) fault("no translation");
    }
    return problems;
}

std::string Listed(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &l : lines) text += "  " + l + "\n";
    return text;
}

// Takes apart a list joined with '|', leaving out empty parts: "a||b" gives "a" and "b", and an
// empty string gives nothing. After the last bar find returns npos, which min turns into the
// length; from then passes the end and the loop stops.
std::vector<std::string> Split(const std::string &joined) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= joined.size()) {
        const size_t bar = std::min(joined.find('|', from), joined.size());
        if (bar > from) parts.push_back(joined.substr(from, bar - from));
        from = bar + 1;
    }
    return parts;
}

// Runs lupdate as update_translations does, onto `ts`, over the tool's sources and `extra`;
// false (with its output as a test failure) when it does not finish.
bool Lupdate(const TempFolder &dir, const std::string &ts, const std::vector<std::string> &extra) {
    // The '@' makes lupdate read the names of the sources from the list file. The extra sources
    // follow it, and -ts comes last because what stands after it is taken as the catalogue to
    // update.
    std::vector<std::string> all = {GOODS_LUPDATE, std::string("@") + GOODS_MESSAGE_SOURCES_LIST};
    all.insert(all.end(), extra.begin(), extra.end());
    for (const std::string &o : Split(GOODS_LUPDATE_OPTIONS)) all.push_back(o);
    all.push_back("-ts");
    all.push_back(ts);
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = dir / "lupdate.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order they were added, so standard error joins the log only after
    // standard output has been opened onto it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The log lies in the caller's temporary folder, so its text goes into the failure before the
    // folder is removed.
    if (!done) ADD_FAILURE() << "lupdate failed:\n" << ReadFile(log);
    return done;
}

using Key = std::tuple<QString, QString, QString>;

// The translation and its type are left out, so a message that was translated or marked unfinished
// in between still counts as the same one. The comment is kept in: two messages "ID" with
// different comments are two messages.
Key KeyOf(const TsMessage &m) {
    return {m.context, m.source, m.comment};
}

// The messages that lupdate over the sources (and `extra`) would add to the catalogue `path`, and
// those it would drop from it, one line each.
std::vector<std::string> OutOfDate(const std::string &path,
                                   const std::vector<std::string> &extra = {}) {
    TempFolder dir;
    const std::string bytes = ReadFile(path);
    const std::string copy = dir / "catalogue.ts";
    // lupdate rewrites the file it is given, so it works on a copy and the catalogue in the source
    // tree stays as it was.
    WriteFile(copy, bytes);
    // Not empty, so a caller that expects no lines fails here as well and does not take the
    // catalogue for current.
    if (!Lupdate(dir, copy, extra)) return {"lupdate did not run"};
    const TsCatalogue before = ParseTs(bytes), after = ParseTs(ReadFile(copy));
    // The sets answer which messages are on one side only; the loops below go over the vectors, so
    // the lines keep the order of the files.
    std::set<Key> had, has;
    for (const TsMessage &m : before.messages) had.insert(KeyOf(m));
    for (const TsMessage &m : after.messages) has.insert(KeyOf(m));
    std::vector<std::string> lines;
    for (const TsMessage &m : after.messages)
        if (!had.count(KeyOf(m)))
            lines.push_back(Named(m) + ": in the sources, not in the catalogue");
    for (const TsMessage &m : before.messages)
        if (!has.count(KeyOf(m)))
            lines.push_back(Named(m) + ": in the catalogue, no longer in the sources");
    return lines;
}

// Wraps message elements into a whole catalogue with one context in Russian. That is why the
// expected lines of the cases begin with Goods, and why their plural messages need three forms.
std::string Ts(const std::string &messages) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
           "<TS version=\"2.1\" language=\"ru_RU\">\n<context>\n    <name>Goods</name>\n" +
           messages + "</context>\n</TS>\n";
}

// A small catalogue and the exact lines Problems must give for it, in order; an empty list means
// it must pass.
struct CheckCase {
    const char *label;
    std::string messages;
    std::vector<std::string> problems;
};

// GoogleTest finds this through the type's namespace and prints the label for the parameter, not
// its raw bytes.
void PrintTo(const CheckCase &c, std::ostream *os) {
    *os << c.label;
}

class TranslationCheck : public ::testing::TestWithParam<CheckCase> {};

// The check itself, on small catalogues: what it must find, and a sound one it must pass.
TEST_P(TranslationCheck, FindsWhatKeepsAMessageFromTheOperator) {
    // Goes from text through ParseTs to Problems without running lupdate, so these cases cover the
    // parser too.
    EXPECT_EQ(Problems(ParseTs(Ts(GetParam().messages))), GetParam().problems);
}

// Sound puts a plain, a commented and a plural message side by side, so a check that fires too
// readily shows there. The other cases list every line expected, which also proves that no further
// check joins in: PlaceholderLost, for one, gives a single line.
INSTANTIATE_TEST_SUITE_P(
    SmallCatalogues, TranslationCheck,
    ::testing::Values(
        CheckCase{"Sound",
                  "<message><source>%1: no generations kept</source>"
                  "<translation>%1: прежних каталогов нет</translation></message>\n"
                  "<message><source>ID</source><comment>history's column</comment>"
                  "<translation>Номер</translation></message>\n"
                  "<message numerus=\"yes\"><source>%1: %n records</source><translation>"
                  "<numerusform>%1: %n запись</numerusform><numerusform>%1: %n записи"
                  "</numerusform><numerusform>%1: %n записей</numerusform></translation>"
                  "</message>\n",
                  {}},
        CheckCase{"Unfinished",
                  "<message><source>list the catalogues</source>"
                  "<translation type=\"unfinished\"></translation></message>\n",
                  {"Goods \"list the catalogues\": unfinished",
                   "Goods \"list the catalogues\": an empty translation"}},
        CheckCase{"UnfinishedWithADraft",
                  "<message><source>ID</source><comment>history's column</comment>"
                  "<translation type=\"unfinished\">Номер</translation></message>\n",
                  {"Goods \"ID\" (history's column): unfinished"}},
        CheckCase{"Vanished",
                  "<message><source>gone\nand more</source>"
                  "<translation type=\"vanished\">нет</translation></message>\n",
                  {"Goods \"gone…\": no longer in the sources"}},
        CheckCase{"EmptyTranslation",
                  "<message><source>row</source><translation> </translation></message>\n",
                  {"Goods \"row\": an empty translation"}},
        CheckCase{"NoTranslationElement",
                  "<message><source>row</source></message>\n",
                  {"Goods \"row\": no translation"}},
        CheckCase{"PlaceholderLost",
                  "<message><source>%1: not written over: %2</source>"
                  "<translation>%1: не перезаписан</translation></message>\n",
                  {"Goods \"%1: not written over: %2\": the translation \"%1: не перезаписан\" "
                   "does not keep the placeholders of the source"}},
        CheckCase{"TwoPluralForms",
                  "<message numerus=\"yes\"><source>%n problems</source><translation>"
                  "<numerusform>%n ошибка</numerusform><numerusform>%n ошибок</numerusform>"
                  "</translation></message>\n",
                  {"Goods \"%n problems\": 2 plural forms where ru_RU has 3"}},
        CheckCase{"Jargon",
                  "<message><source>%1: no generation %2</source>"
                  "<translation>%1: нет поколения %2</translation></message>\n",
                  {"Goods \"%1: no generation %2\": \"поколение\" in \"%1: нет поколения %2\": "
                   "say \"прежний каталог\""}},
        CheckCase{"PluralFormWithoutItsNumber",
                  "<message numerus=\"yes\"><source>%n problems</source><translation>"
                  "<numerusform>одна ошибка</numerusform><numerusform>%n ошибки</numerusform>"
                  "<numerusform>%n ошибок</numerusform></translation></message>\n",
                  {"Goods \"%n problems\": the plural form \"одна ошибка\" has no %n"}}));

// Each of the tool's catalogues: every message finished, in good order.
TEST(Translations, EveryMessageHasItsTranslation) {
    for (const std::string &path : Split(GOODS_TS_FILES)) {
        SCOPED_TRACE(path);
        const TsCatalogue ts = ParseTs(ReadFile(path));
        // A catalogue without messages has no problems to list, so the check below would pass it;
        // this one does not.
        EXPECT_FALSE(ts.messages.empty());
        const std::vector<std::string> problems = Problems(ts);
        EXPECT_TRUE(problems.empty())
            << path << " has messages that the operator would read untranslated:\n"
            << Listed(problems) << kFix << ".";
    }
}

// ... and holds exactly the messages of today's sources: a message added to the code (a new
// command's help, a new refusal) without running update_translations fails here.
TEST(Translations, EachCatalogueHoldsTheMessagesOfTheSources) {
    for (const std::string &path : Split(GOODS_TS_FILES)) {
        SCOPED_TRACE(path);
        // Covers both directions: messages missing from the catalogue and those it still holds
        // after the code dropped them.
        const std::vector<std::string> stale = OutOfDate(path);
        EXPECT_TRUE(stale.empty()) << path << " is not up to date with the sources:\n"
                                   << Listed(stale) << kFix << ".";
    }
}

// The same check sees a message that a new source file marks, either way the tool marks them.
TEST(Translations, AMessageNewInTheSourcesIsFound) {
    TempFolder dir;
    const std::string source = dir / "reports.cpp";
    // lupdate reads this as text and nothing compiles it, so it needs no more than the two forms
    // of marking: a noop macro and a call of tr.
    WriteFile(source,
              "#include \"goods-tool/text.h\"\n"
              "const char *const kSummary = QT_TRANSLATE_NOOP(\"Goods\", \"a new summary\");\n"
              "QString Said() { return Goods::tr(\"%1: a new refusal\"); }\n");
    const std::string path = Split(GOODS_TS_FILES).at(0);
    std::vector<std::string> found = OutOfDate(path, {source});
    // Lines the catalogue gives without the extra file are taken out, so a catalogue that is
    // itself out of date fails its own test and not this one.
    for (const std::string &already : OutOfDate(path)) std::erase(found, already);
    // Sorted so that the order lupdate writes messages in does not matter; '%' comes before 'a',
    // which sets the order expected below.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{
                         "Goods \"%1: a new refusal\": in the sources, not in the catalogue",
                         "Goods \"a new summary\": in the sources, not in the catalogue"}));
}

}  // namespace
