#include "core/common/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QStringTokenizer>
#include <QThread>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quillmere::Core::Common {

namespace {

constexpr char kLogHeader[]
    = "timestamp\tsequence\tlevel\tcategory\tchannel\tevent\tthread_id\telapsed_ms\tfields\n";

// ---------------------------------------------------------------------------
// Process-wide state. The mutex guards all of it except the sequence. Mode and
// minimum level are atomics so that a row can be dropped without the lock, but
// they are only ever changed with the mutex held, so everything decided under
// the mutex sees them consistent with the channel switches.

std::atomic<int>& loggerMode()
{
    static std::atomic<int> mode { static_cast<int>(LoggingMode::None) };
    return mode;
}

std::atomic<int>& loggerMinimumLevel()
{
    static std::atomic<int> level { static_cast<int>(LogLevel::Trace) };
    return level;
}

// Rows appended by this process; advanced only once the file is open for the
// row, so the numbers in the file are consecutive.
std::atomic<quint64>& logSequence()
{
    static std::atomic<quint64> sequence { 0 };
    return sequence;
}

QString& loggerPath()
{
    static QString path;
    return path;
}

// Keyed by normalized channel, prefix key ("a.b.*") or "*". A standard hash
// table rather than QHash: its lookups by a view of the caller's channel need
// no QString, and Qt's hashing and comparing of short keys is several times
// slower, which the filter of every switched-off row would pay.
struct SwitchKeyHash
{
    using is_transparent = void;
    size_t operator()(std::u16string_view key) const noexcept
    {
        return std::hash<std::u16string_view> {}(key);
    }
};
using SwitchTable = std::unordered_map<std::u16string, bool, SwitchKeyHash, std::equal_to<>>;

SwitchTable& channelOverrides()
{
    static SwitchTable overrides;
    return overrides;
}

// Advanced (under the mutex) by every change of the switches, so that a
// thread may remember which channels it found switched off.
std::atomic<quint64>& switchGeneration()
{
    static std::atomic<quint64> generation { 1 };
    return generation;
}

void switchesChangedNoLock()
{
    switchGeneration().fetch_add(1, std::memory_order_release);
}

QList<LogField>& contextFieldsStore()
{
    static QList<LogField> fields;
    return fields;
}

QMutex& loggerMutex()
{
    static QMutex mutex;
    return mutex;
}

// Qt's case-insensitive comparison folds one UTF-16 unit at a time, so texts
// of different lengths never match: checking the length first skips the
// folding for almost every key compared.
bool sameTextIgnoringCase(QStringView a, QStringView b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether `text` contains `needle` (ASCII, lower case) without regard to case.
// Each unit is folded as Qt folds it, so this agrees with Qt's case-insensitive
// search, without its cost on the per-row path.
bool containsIgnoringCase(QStringView text, QLatin1StringView needle)
{
    const auto folded = [](QChar c) -> char32_t {
        const char16_t unit = c.unicode();
        if (unit < 0x80)
            return (unit >= u'A' && unit <= u'Z') ? unit + (u'a' - u'A') : unit;
        return QChar::toCaseFolded(static_cast<char32_t>(unit));
    };
    const qsizetype length = needle.size();
    for (qsizetype start = 0; start + length <= text.size(); ++start) {
        qsizetype matched = 0;
        while (matched < length
            && folded(text[start + matched]) == static_cast<char32_t>(needle[matched].unicode()))
            ++matched;
        if (matched == length)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Channels and switches

constexpr QStringView kGeneralChannel = u"general";

// A view into the caller's text, so that filtering allocates nothing.
QStringView normalizedChannel(const QString& channel)
{
    const QStringView trimmed = QStringView(channel).trimmed();
    return trimmed.isEmpty() ? kGeneralChannel : trimmed;
}

std::u16string_view switchKey(QStringView text)
{
    return { text.utf16(), static_cast<size_t>(text.size()) };
}

const bool* findSwitchNoLock(std::u16string_view key)
{
    const SwitchTable& overrides = channelOverrides();
    const auto it = overrides.find(key);
    return it == overrides.end() ? nullptr : &it->second;
}

// The switch that governs a channel: its exact key, else the nearest dotted
// prefix key ("a.b.*" before "a.*"), else "*". The caller holds the mutex.
std::optional<bool> channelOverrideNoLock(QStringView channel)
{
    if (channelOverrides().empty())
        return std::nullopt;
    if (const bool* exact = findSwitchNoLock(switchKey(channel)))
        return *exact;
    QVarLengthArray<char16_t, 128> prefixKey;
    QStringView stem = channel;
    for (;;) {
        const qsizetype dot = stem.lastIndexOf(u'.');
        if (dot <= 0)
            break;
        stem = stem.first(dot);
        prefixKey.clear();
        prefixKey.append(stem.utf16(), stem.size());
        prefixKey.append(u'.');
        prefixKey.append(u'*');
        if (const bool* prefix
            = findSwitchNoLock({ prefixKey.data(), static_cast<size_t>(prefixKey.size()) }))
            return *prefix;
    }
    if (const bool* all = findSwitchNoLock(u"*"))
        return *all;
    return std::nullopt;
}

bool isRoutineLevel(int level)
{
    return level <= static_cast<int>(LogLevel::Info);
}

// The channels this thread last found switched off, for one generation of
// the switches. Render workers drop the rows of a switched-off channel every
// frame; remembering the answer keeps them off the mutex they would otherwise
// all queue on. Fixed storage, so remembering allocates nothing.
class SwitchedOffChannels
{
public:
    bool contains(quint64 generation, QStringView channel) const
    {
        if (generation != m_generation)
            return false;
        for (size_t i = 0; i < kEntries; ++i) {
            if (m_sizes[i] == channel.size()
                && std::equal(channel.utf16(), channel.utf16() + channel.size(), m_texts[i].data()))
                return true;
        }
        return false;
    }

    void remember(quint64 generation, QStringView channel)
    {
        if (generation != m_generation) {
            m_sizes.fill(0);
            m_generation = generation;
        }
        if (channel.size() > kMaxChannel)
            return;
        std::copy(channel.utf16(), channel.utf16() + channel.size(), m_texts[m_next].data());
        m_sizes[m_next] = channel.size();
        m_next = (m_next + 1) % kEntries;
    }

private:
    static constexpr size_t kEntries = 8;
    static constexpr qsizetype kMaxChannel = 64;
    quint64 m_generation = 0; // never a live generation
    std::array<std::array<char16_t, kMaxChannel>, kEntries> m_texts {};
    std::array<qsizetype, kEntries> m_sizes {}; // 0: free (a normalized channel is never empty)
    size_t m_next = 0;
};

thread_local SwitchedOffChannels switchedOffHere;

QString defaultLogPath()
{
    const QString fileName = QStringLiteral("quillmere_log.tsv");
    if (QCoreApplication::instance())
        return QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    return fileName;
}

// What a row that passed the filter needs from the shared state.
struct AdmittedRow
{
    QString path;
    QList<LogField> context; // implicitly shared copy
};

std::optional<AdmittedRow> admitRow(LogLevel level, QStringView channel)
{
    const int value = static_cast<int>(level);
    const bool routine = isRoutineLevel(value);
    // Lock-free first look, so that a row switched off by the mode, the level or
    // a channel switch this thread has met before costs a few loads.
    if (routine && loggerMode().load(std::memory_order_acquire) != static_cast<int>(LoggingMode::Verbose))
        return std::nullopt;
    if (value < loggerMinimumLevel().load(std::memory_order_acquire))
        return std::nullopt;
    if (routine && switchedOffHere.contains(switchGeneration().load(std::memory_order_acquire), channel))
        return std::nullopt;

    // The complete filter. Warning and error rows ignore the mode and the
    // switches but not the minimum level.
    QMutexLocker lock(&loggerMutex());
    if (routine) {
        if (loggerMode().load(std::memory_order_relaxed) != static_cast<int>(LoggingMode::Verbose))
            return std::nullopt;
        const std::optional<bool> governing = channelOverrideNoLock(channel);
        if (governing && !*governing) {
            switchedOffHere.remember(switchGeneration().load(std::memory_order_relaxed), channel);
            return std::nullopt;
        }
    }
    if (value < loggerMinimumLevel().load(std::memory_order_relaxed))
        return std::nullopt;
    AdmittedRow row { loggerPath(), contextFieldsStore() };
    lock.unlock();

    if (row.path.isEmpty())
        row.path = defaultLogPath();
    if (row.path.isEmpty())
        return std::nullopt;
    return row;
}

// ---------------------------------------------------------------------------
// Fields

// The first field whose key equals `key` without regard to case, keys
// compared as stored.
const LogField* findField(const QList<LogField>& fields, QStringView key)
{
    for (const LogField& field : fields) {
        if (sameTextIgnoringCase(field.key, key))
            return &field;
    }
    return nullptr;
}

QString fieldValue(const QList<LogField>& fields, QStringView key)
{
    const LogField* field = findField(fields, key);
    return field ? field->value : QString();
}

// The text after the channel's last '.', or the whole channel when it has no
// '.' or ends in one.
QStringView channelTail(QStringView channel)
{
    const qsizetype dot = channel.lastIndexOf(u'.');
    if (dot >= 0 && dot < channel.size() - 1)
        return channel.sliced(dot + 1);
    return channel;
}

QString inferEvent(QStringView channel, const QList<LogField>& fields)
{
    for (QStringView key : { QStringView(u"event"), QStringView(u"step"), QStringView(u"action") }) {
        const LogField* field = findField(fields, key);
        if (field && !field->value.isEmpty())
            return field->value;
    }
    return channelTail(channel).toString();
}

qint64 fieldElapsedMs(const QList<LogField>& fields)
{
    for (QStringView key : { QStringView(u"elapsed_ms"), QStringView(u"total_ms"),
             QStringView(u"duration_ms"), QStringView(u"elapsed") }) {
        const LogField* field = findField(fields, key);
        if (!field)
            continue;
        bool ok = false;
        const qint64 value = field->value.toLongLong(&ok, 10);
        if (ok)
            return value;
    }
    return -1;
}

bool isLineBreakOrTab(QChar c)
{
    return c == u'\t' || c == u'\r' || c == u'\n';
}

// Appends `text` with every tab, carriage return and line feed replaced by a
// space, keeping each row on one line with nine columns.
void appendTsvSafe(QString& out, QStringView text)
{
    const qsizetype start = out.size();
    out.append(text);
    QChar* const begin = out.data() + start;
    std::replace_if(begin, begin + text.size(), isLineBreakOrTab, QChar(u' '));
}

void appendFieldsColumn(QString& out, const QList<LogField>& context, const QList<LogField>& fields)
{
    bool first = true;
    // Key and value are appended as they are (the same as filling "%1=%2" in one
    // pass), so a "%1" inside either is written literally.
    const auto appendItem = [&](QStringView key, QStringView value) {
        if (!first)
            out.append(u';');
        first = false;
        appendTsvSafe(out, key);
        out.append(u'=');
        appendTsvSafe(out, value);
    };
    for (const LogField& field : context) {
        const QStringView key = QStringView(field.key).trimmed();
        if (key.isEmpty())
            continue;
        // A non-empty entry field of the same key takes precedence.
        const LogField* own = findField(fields, field.key);
        if (own && !own->value.isEmpty())
            continue;
        appendItem(key, field.value);
    }
    for (const LogField& field : fields) {
        const QStringView key = QStringView(field.key).trimmed();
        if (!key.isEmpty())
            appendItem(key, field.value);
    }
}

QLatin1StringView levelText(int level)
{
    switch (level) {
    case static_cast<int>(LogLevel::Trace):
        return QLatin1StringView("trace");
    case static_cast<int>(LogLevel::Debug):
        return QLatin1StringView("debug");
    case static_cast<int>(LogLevel::Warning):
        return QLatin1StringView("warning");
    case static_cast<int>(LogLevel::Error):
        return QLatin1StringView("error");
    default:
        return QLatin1StringView("info");
    }
}

// ---------------------------------------------------------------------------
// Appending

char* putDigits(char* out, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// "timestamp<TAB>sequence<TAB>": local time as Qt's ISODateWithMs writes it
// (yyyy-MM-ddTHH:mm:ss.zzz, no zone suffix). Formatted by hand because it runs
// inside the append lock.
qsizetype formatRowPrefix(char* out, qsizetype capacity, quint64 sequence)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm local {};
    ::localtime_r(&seconds, &local);

    char* p = out;
    p = putDigits(p, static_cast<unsigned>(local.tm_year + 1900), 4);
    *p++ = '-';
    p = putDigits(p, static_cast<unsigned>(local.tm_mon + 1), 2);
    *p++ = '-';
    p = putDigits(p, static_cast<unsigned>(local.tm_mday), 2);
    *p++ = 'T';
    p = putDigits(p, static_cast<unsigned>(local.tm_hour), 2);
    *p++ = ':';
    p = putDigits(p, static_cast<unsigned>(local.tm_min), 2);
    *p++ = ':';
    p = putDigits(p, static_cast<unsigned>(local.tm_sec), 2);
    *p++ = '.';
    p = putDigits(p, static_cast<unsigned>(now.tv_nsec / 1000000), 3);
    *p++ = '\t';
    p = std::to_chars(p, out + capacity - 1, sequence).ptr;
    *p++ = '\t';
    return p - out;
}

int openForAppend(const char* path)
{
    int fd = -1;
    do {
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The descriptor of the file the last row went to, kept open (guarded by the
// logger's mutex) for the moment the process has no descriptor left: the row
// that says so would otherwise be lost with the open that fails for it.
// Each row still opens the file anew, so a log moved, removed or pointed
// elsewhere is followed; the kept descriptor serves only the same file.
// Before any row, a spare descriptor (of /dev/null) stands in: given up for
// the open of the log when nothing else is left, and taken again once
// descriptors are free.
struct KeptLogFile
{
    int fd = -1;
    QByteArray path;
    int spare = -1;

    void reserveSpare()
    {
        if (spare < 0)
            spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
};

KeptLogFile& keptLogFile()
{
    // Never destroyed: rows may be written while the process ends.
    static KeptLogFile* kept = [] {
        auto* file = new KeptLogFile;
        file->reserveSpare();
        return file;
    }();
    return *kept;
}

// Reserved when the library loads, before anything can use up the
// descriptors.
[[maybe_unused]] const KeptLogFile& reservedAtLoad = keptLogFile();

// The kept descriptor when it is still the file at `path`, else the file
// opened on the spare's descriptor; -1 when neither is there.
int keptDescriptorFor(const QByteArray& path)
{
    KeptLogFile& kept = keptLogFile();
    if (kept.fd < 0 || kept.path != path) {
        if (kept.spare < 0)
            return -1;
        ::close(kept.spare);
        kept.spare = -1;
        return openForAppend(path.constData());
    }
    struct stat atPath = {};
    struct stat held = {};
    if (::stat(path.constData(), &atPath) != 0 || ::fstat(kept.fd, &held) != 0)
        return -1;
    return atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino ? kept.fd : -1;
}

void keepDescriptor(int fd, const QByteArray& path)
{
    KeptLogFile& kept = keptLogFile();
    if (kept.fd >= 0 && kept.fd != fd)
        ::close(kept.fd);
    kept.fd = fd;
    kept.path = path;
    kept.reserveSpare();
}

// Errors after the open (a full disk) are not reported: the row is then lost.
void writeFully(int fd, iovec* parts, int count)
{
    while (count > 0) {
        const ssize_t written = ::writev(fd, parts, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        auto left = static_cast<size_t>(written);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
}

void appendRow(const AdmittedRow& admitted, LogLevel level, QStringView channel, QStringView event,
    qint64 elapsedMs, const QList<LogField>& fields)
{
    // The caller's errno survives whatever the file calls below leave in it.
    const int savedErrno = errno;
    const auto restoreErrno = qScopeGuard([savedErrno] { errno = savedErrno; });

    // Everything but timestamp and sequence is formatted before the lock.
    QString tail;
    tail.reserve(128 + channel.size() * 2 + event.size());
    tail.append(levelText(static_cast<int>(level)));
    tail.append(u'\t');
    const qsizetype firstDot = channel.indexOf(u'.');
    appendTsvSafe(tail, firstDot >= 1 ? channel.first(firstDot) : channel);
    tail.append(u'\t');
    appendTsvSafe(tail, channel);
    tail.append(u'\t');
    appendTsvSafe(tail, event);
    tail.append(u'\t');
    tail.append(QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16));
    tail.append(u'\t');
    tail.append(QString::number(elapsedMs));
    tail.append(u'\t');
    appendFieldsColumn(tail, admitted.context, fields);
    tail.append(u'\n');
    QByteArray tailBytes = tail.toUtf8();
    const QByteArray pathBytes = QFile::encodeName(admitted.path);

    // The whole append runs under the lock so that sequence numbers rise in
    // file order and rows of different threads never interleave.
    QMutexLocker lock(&loggerMutex());
    int fd = openForAppend(pathBytes.constData());
    if (fd < 0 && (errno == EMFILE || errno == ENFILE))
        fd = keptDescriptorFor(pathBytes);
    if (fd < 0)
        return; // dropped; the sequence number is not consumed
    struct stat info = {};
    const bool needsHeader = ::fstat(fd, &info) == 0 && info.st_size == 0;
    const quint64 sequence = logSequence().fetch_add(1, std::memory_order_relaxed) + 1;
    std::array<char, 64> prefix {};
    const qsizetype prefixSize
        = formatRowPrefix(prefix.data(), static_cast<qsizetype>(prefix.size()), sequence);

    std::array<iovec, 3> parts {};
    int count = 0;
    if (needsHeader)
        parts[count++] = { const_cast<char*>(kLogHeader), sizeof(kLogHeader) - 1 };
    parts[count++] = { prefix.data(), static_cast<size_t>(prefixSize) };
    parts[count++] = { tailBytes.data(), static_cast<size_t>(tailBytes.size()) };
    // One writev appends header and row together.
    writeFully(fd, parts.data(), count);
    keepDescriptor(fd, pathBytes);
}

void writeEntryRow(LogLevel level, const QString& channelText, const QString& eventText, qint64 elapsedMs,
    const QList<LogField>& fields)
{
    const QStringView channel = normalizedChannel(channelText);
    const std::optional<AdmittedRow> admitted = admitRow(level, channel);
    if (!admitted)
        return;
    QStringView event = QStringView(eventText).trimmed();
    QString inferred;
    if (event.isEmpty()) {
        inferred = inferEvent(channel, fields);
        event = inferred;
    }
    const qint64 elapsed = elapsedMs >= 0 ? elapsedMs : fieldElapsedMs(fields);
    appendRow(*admitted, level, channel, event, elapsed, fields);
}

// ---------------------------------------------------------------------------
// Header/value rows

bool isDetailKey(QStringView key)
{
    return sameTextIgnoringCase(key, u"detail");
}

// The fields of a header/value row. A "detail" value is split at ';': "k=v"
// parts become fields unless an earlier field already holds k, the other parts
// are gathered into one "detail" field, and when nothing came of it the pair
// is kept as it is.
QList<LogField> tsvFields(const QStringList& headers, const QStringList& values, qsizetype count)
{
    QList<LogField> fields;
    fields.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QString key = headers[i].trimmed();
        const QString& value = values[i];
        if (!isDetailKey(key)) {
            fields.append({ key, value });
            continue;
        }
        const qsizetype before = fields.size();
        QStringList plainItems;
        for (QStringView part : QStringView(value).split(u';', Qt::SkipEmptyParts)) {
            const QStringView item = part.trimmed();
            const qsizetype equals = item.indexOf(u'=');
            if (equals <= 0) {
                plainItems.append(item.toString());
                continue;
            }
            const QStringView itemKey = item.first(equals).trimmed();
            if (itemKey.isEmpty() || !fieldValue(fields, itemKey).isEmpty())
                continue;
            fields.append({ itemKey.toString(), item.sliced(equals + 1).trimmed().toString() });
        }
        if (!plainItems.isEmpty() && fieldValue(fields, u"detail").isEmpty())
            fields.append({ QStringLiteral("detail"), plainItems.join(QStringLiteral("; ")) });
        if (fields.size() == before)
            fields.append({ key, value });
    }
    return fields;
}

// The fields that decide the level of a header/value row, found in one pass
// over the pairs without building the row, so that a filtered row costs no
// allocation. Each holds what fieldValue(tsvFields(...), key) would give: the
// first field of a key comes either from a plain pair or from the first
// "key=..." part of a detail value, because a detail part is only passed over
// when an earlier field already has its key, and that earlier field is then
// the answer.
class TsvLevelFields
{
public:
    enum Key
    {
        Event,
        Step,
        Action,
        Status,
        Error,
        KeyCount
    };

    TsvLevelFields(const QStringList& headers, const QStringList& values, qsizetype count)
    {
        for (qsizetype i = 0; i < count && m_missing > 0; ++i) {
            const QStringView header = QStringView(headers[i]).trimmed();
            if (!isDetailKey(header)) {
                offer(header, values[i]);
                continue;
            }
            QStringView rest = values[i];
            while (!rest.isEmpty()) {
                const qsizetype semicolon = rest.indexOf(u';');
                const QStringView part = semicolon < 0 ? rest : rest.first(semicolon);
                rest = semicolon < 0 ? QStringView() : rest.sliced(semicolon + 1);
                const QStringView item = part.trimmed();
                const qsizetype equals = item.indexOf(u'=');
                if (equals > 0)
                    offer(item.first(equals).trimmed(), item.sliced(equals + 1).trimmed());
            }
        }
    }

    QStringView value(Key key) const { return m_values[key]; }

private:
    static int keyIndex(QStringView key)
    {
        switch (key.size()) {
        case 4:
            return sameTextIgnoringCase(key, u"step") ? Step : -1;
        case 5:
            return sameTextIgnoringCase(key, u"event") ? Event
                : sameTextIgnoringCase(key, u"error")  ? Error
                                                       : -1;
        case 6:
            return sameTextIgnoringCase(key, u"action") ? Action
                : sameTextIgnoringCase(key, u"status")  ? Status
                                                        : -1;
        default:
            return -1;
        }
    }

    void offer(QStringView key, QStringView value)
    {
        const int index = keyIndex(key);
        if (index < 0 || m_found[static_cast<size_t>(index)])
            return;
        m_found[static_cast<size_t>(index)] = true;
        m_values[static_cast<size_t>(index)] = value;
        --m_missing;
    }

    std::array<QStringView, KeyCount> m_values {};
    std::array<bool, KeyCount> m_found {};
    int m_missing = KeyCount;
};

// The level of a header/value row, decided before anything is built.
LogLevel tsvRowLevel(
    const QStringList& headers, const QStringList& values, qsizetype count, QStringView channel)
{
    const TsvLevelFields fields(headers, values, count);
    QStringView event;
    for (TsvLevelFields::Key key : { TsvLevelFields::Event, TsvLevelFields::Step, TsvLevelFields::Action }) {
        event = fields.value(key);
        if (!event.isEmpty())
            break;
    }
    if (event.isEmpty())
        event = channelTail(channel);
    event = event.trimmed();
    const QStringView status = fields.value(TsvLevelFields::Status).trimmed();
    const auto statusIs = [&](QStringView text) { return sameTextIgnoringCase(status, text); };
    const auto eventHas
        = [&](const char* text) { return containsIgnoringCase(event, QLatin1StringView(text)); };

    if (!fields.value(TsvLevelFields::Error).trimmed().isEmpty() || statusIs(u"failed") || statusIs(u"error")
        || eventHas("failed") || eventHas("error"))
        return LogLevel::Error;
    if (statusIs(u"cancelled") || statusIs(u"missing") || eventHas("cancelled") || eventHas("fallback"))
        return LogLevel::Warning;
    return LogLevel::Info;
}

// ---------------------------------------------------------------------------
// Reading a render log back

// A log line longer than this is skipped, so a file without line breaks cannot
// make the reader hold it whole. Rows of the system are far shorter.
constexpr qsizetype kMaxLogLineBytes = 16 * 1024 * 1024;

// Reads one line without its line feed into `line`; false at the end of the
// file. A line over the limit is consumed and flagged through `tooLong`.
bool readLogLine(QFile& file, QByteArray& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    std::array<char, 8192> chunk {};
    bool readAny = false;
    for (;;) {
        const qint64 got = file.readLine(chunk.data(), static_cast<qint64>(chunk.size()));
        if (got <= 0)
            return readAny;
        readAny = true;
        const bool complete = chunk[static_cast<size_t>(got - 1)] == '\n';
        const qsizetype payload = complete ? got - 1 : got;
        if (!tooLong) {
            if (line.size() + payload > kMaxLogLineBytes) {
                tooLong = true;
                line.clear();
            } else {
                line.append(chunk.data(), payload);
            }
        }
        if (complete)
            return true;
    }
}

// The key=value items of one row's fields column, as views into the line.
class ParsedFields
{
public:
    explicit ParsedFields(QStringView column)
    {
        for (QStringView item : column.tokenize(u';', Qt::SkipEmptyParts)) {
            const qsizetype equals = item.indexOf(u'=');
            if (equals <= 0)
                continue;
            const QStringView key = item.first(equals).trimmed();
            if (!key.isEmpty())
                m_items.append({ key, item.sliced(equals + 1).trimmed() });
        }
    }

    // Keys match without regard to case; the first occurrence counts.
    const QStringView* value(QStringView key) const
    {
        for (const Item& item : m_items) {
            if (sameTextIgnoringCase(item.key, key))
                return &item.value;
        }
        return nullptr;
    }

private:
    struct Item
    {
        QStringView key;
        QStringView value;
    };
    QVarLengthArray<Item, 32> m_items;
};

QStringView parsedFieldValue(const ParsedFields& fields, QStringView key)
{
    const QStringView* value = fields.value(key);
    return value ? *value : QStringView();
}

// `expected` is already trimmed; a blank filter accepts every row, a missing
// field never matches a non-blank one.
bool parsedFieldMatches(const ParsedFields& fields, QStringView key, QStringView expected)
{
    if (expected.isEmpty())
        return true;
    const QStringView* value = fields.value(key);
    return value && sameTextIgnoringCase(*value, expected);
}

qint64 parsedLongLong(const ParsedFields& fields, QStringView key, qint64 fallback)
{
    const QStringView* value = fields.value(key);
    if (!value)
        return fallback;
    bool ok = false;
    const qint64 parsed = value->toLongLong(&ok, 10);
    return ok ? parsed : fallback;
}

// A summary over rows of one scenario (or backend) names it; rows that
// disagree make the name "mixed".
void adoptSummaryText(QString& target, QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return;
    if (target.isEmpty())
        target = text.toString();
    else if (!sameTextIgnoringCase(target, text))
        target = QStringLiteral("mixed");
}

// Nearest rank over samples that are already sorted ascending.
qint64 percentileMs(const std::vector<qint64>& sorted, double percent)
{
    if (sorted.empty())
        return 0;
    const auto count = static_cast<double>(sorted.size());
    const double rank = std::ceil(percent / 100.0 * count);
    const double index = std::clamp(rank - 1.0, 0.0, count - 1.0);
    return sorted[static_cast<size_t>(index)];
}

QString doubleText(double value, int decimals)
{
    if (!std::isfinite(value))
        return QStringLiteral("nan");
    return QString::number(value, 'f', decimals);
}

// Sums of logged times are kept in 128 bits: values come from a file and a
// few huge ones must not overflow (the averages fit in 64 bits again).
__extension__ typedef __int128 WideSum;

void countOne(int& counter)
{
    if (counter < std::numeric_limits<int>::max())
        ++counter;
}

// Running totals of the measured values of the metric rows.
struct MeasuredValue
{
    WideSum sum = 0;
    qint64 count = 0;
    qint64 max = 0;

    void add(qint64 value)
    {
        sum += value;
        ++count;
        max = std::max(max, value);
    }
    qint64 average() const { return count == 0 ? 0 : static_cast<qint64>(sum / count); }
};

struct SummaryTotals
{
    std::vector<qint64> renderTimes;
    MeasuredValue render;
    MeasuredValue queue;
    MeasuredValue wait;
    WideSum drawnSum = 0;
    qint64 drawnMin = std::numeric_limits<qint64>::max();
    qint64 drawnMax = 0;
    bool drawnSeen = false;
};

void countMetricRow(
    const ParsedFields& fields, QStringView backendFilter, LogSummary& summary, SummaryTotals& totals)
{
    if (!parsedFieldMatches(fields, u"backend", backendFilter))
        return;
    countOne(summary.metricRows);
    adoptSummaryText(summary.scenario, parsedFieldValue(fields, u"baseline_scenario"));
    adoptSummaryText(summary.backend, parsedFieldValue(fields, u"backend"));
    if (sameTextIgnoringCase(parsedFieldValue(fields, u"mode"), u"preview")) {
        countOne(summary.previewFrames);
        return;
    }
    countOne(summary.fullFrames);
    if (parsedLongLong(fields, u"cancelled", 0) != 0)
        countOne(summary.cancelledFrames);

    const qint64 total = parsedLongLong(fields, u"total_ms", -1);
    if (total >= 0) {
        totals.renderTimes.push_back(total);
        totals.render.add(total);
    }
    const qint64 drawn = parsedLongLong(fields, u"drawn_feature_count", -1);
    if (drawn >= 0) {
        totals.drawnSum += drawn;
        totals.drawnMin = std::min(totals.drawnMin, drawn);
        totals.drawnMax = std::max(totals.drawnMax, drawn);
        totals.drawnSeen = true;
    }
    const qint64 queue = parsedLongLong(fields, u"gpu_readback_queue_ms", -1);
    if (queue >= 0)
        totals.queue.add(queue);
    const qint64 wait = parsedLongLong(fields, u"gpu_readback_wait_ms", -1);
    if (wait >= 0)
        totals.wait.add(wait);
}

void countStepRow(QStringView event, const ParsedFields& fields, LogSummary& summary)
{
    if (event == u"job.cancelled") {
        countOne(summary.jobCancelled);
    } else if (event == u"job.commit") {
        countOne(summary.jobCommitted);
    } else if (event == u"snapshot.preview.draw") {
        countOne(summary.previewDraws);
        if (sameTextIgnoringCase(parsedFieldValue(fields, u"mode"), u"transformed_unclamped"))
            countOne(summary.previewUnclamped);
        bool ok = false;
        double drift = parsedFieldValue(fields, u"scaleDrift").toDouble(&ok);
        if (!ok)
            drift = 0.0;
        // Written so that a NaN drift leaves the maximum unchanged.
        if (drift > summary.maxSnapshotScaleDrift)
            summary.maxSnapshotScaleDrift = drift;
    }
}

void finishSummary(
    SummaryTotals& totals, QStringView scenarioFilter, QStringView backendFilter, LogSummary& summary)
{
    if (!totals.renderTimes.empty()) {
        summary.valid = true;
        summary.avgRenderMs = totals.render.average();
        std::sort(totals.renderTimes.begin(), totals.renderTimes.end());
        summary.p50RenderMs = percentileMs(totals.renderTimes, 50.0);
        summary.p95RenderMs = percentileMs(totals.renderTimes, 95.0);
        summary.maxRenderMs = totals.render.max;
    } else if (summary.metricRows > 0 || summary.jobCommitted > 0 || summary.previewDraws > 0) {
        summary.valid = true;
    } else {
        summary.error = QStringLiteral("no-render-metrics");
    }
    if (totals.drawnSeen) {
        summary.minDrawnFeatures = totals.drawnMin;
        summary.maxDrawnFeatures = totals.drawnMax;
        summary.avgDrawnFeatures
            = static_cast<double>(totals.drawnSum) / static_cast<double>(summary.fullFrames);
    }
    summary.avgGpuReadbackQueueMs = totals.queue.average();
    summary.maxGpuReadbackQueueMs = totals.queue.max;
    summary.avgGpuReadbackWaitMs = totals.wait.average();
    summary.maxGpuReadbackWaitMs = totals.wait.max;
    if (summary.scenario.isEmpty() && !scenarioFilter.isEmpty())
        summary.scenario = scenarioFilter.toString();
    if (summary.backend.isEmpty() && !backendFilter.isEmpty())
        summary.backend = backendFilter.toString();
}

// Percentage change from a baseline value; "nan" when only the baseline is 0.
QString percentChange(qint64 baseline, qint64 candidate)
{
    if (baseline != 0)
        return doubleText((static_cast<double>(candidate) - static_cast<double>(baseline)) * 100.0
                / static_cast<double>(baseline),
            2);
    return candidate == 0 ? QStringLiteral("0.00") : QStringLiteral("nan");
}

} // namespace

// ---------------------------------------------------------------------------
// Configuration

// Mode and minimum level are read without the lock: they are atomics written
// under it, so callers that ask isVerbose() every frame do not contend.
LoggingMode Logger::mode()
{
    return static_cast<LoggingMode>(loggerMode().load(std::memory_order_acquire));
}

void Logger::setMode(LoggingMode mode)
{
    QMutexLocker lock(&loggerMutex());
    loggerMode().store(static_cast<int>(mode), std::memory_order_release);
}

bool Logger::isVerbose()
{
    return mode() == LoggingMode::Verbose;
}

LogLevel Logger::minimumLevel()
{
    return static_cast<LogLevel>(loggerMinimumLevel().load(std::memory_order_acquire));
}

void Logger::setMinimumLevel(LogLevel level)
{
    QMutexLocker lock(&loggerMutex());
    loggerMinimumLevel().store(static_cast<int>(level), std::memory_order_release);
}

void Logger::setLogPath(const QString& path)
{
    QMutexLocker lock(&loggerMutex());
    loggerPath() = path;
}

void Logger::setLogPath(const QString& channel, const QString& path)
{
    Q_UNUSED(channel);
    setLogPath(path);
}

QString Logger::logPath()
{
    QString path;
    {
        QMutexLocker lock(&loggerMutex());
        path = loggerPath();
    }
    return path.isEmpty() ? defaultLogPath() : path;
}

void Logger::setEnabled(const QString& channel, bool enabled)
{
    const QStringView key = normalizedChannel(channel);
    const int mode = static_cast<int>(enabled ? LoggingMode::Verbose : LoggingMode::None);
    QMutexLocker lock(&loggerMutex());
    if (key == kGeneralChannel) {
        loggerMode().store(mode, std::memory_order_release);
        return;
    }
    if (key == u"*") {
        loggerMode().store(mode, std::memory_order_release);
        channelOverrides().insert_or_assign(u"*", enabled);
        switchesChangedNoLock();
        return;
    }
    channelOverrides().insert_or_assign(std::u16string(switchKey(key)), enabled);
    switchesChangedNoLock();
    // Switching any one channel on puts the whole process into verbose mode.
    if (enabled)
        loggerMode().store(mode, std::memory_order_release);
}

bool Logger::isEnabled(const QString& channel)
{
    const QStringView key = normalizedChannel(channel);
    QMutexLocker lock(&loggerMutex());
    if (loggerMode().load(std::memory_order_relaxed) != static_cast<int>(LoggingMode::Verbose))
        return false;
    return channelOverrideNoLock(key).value_or(true);
}

QStringList Logger::disabledChannels()
{
    QStringList keys;
    {
        QMutexLocker lock(&loggerMutex());
        for (const auto& [key, enabled] : channelOverrides()) {
            if (!enabled)
                keys.append(QString::fromUtf16(key.data(), static_cast<qsizetype>(key.size())));
        }
    }
    keys.sort(Qt::CaseSensitive);
    return keys;
}

void Logger::resetChannelConfiguration()
{
    QMutexLocker lock(&loggerMutex());
    channelOverrides().clear();
    switchesChangedNoLock();
    loggerMinimumLevel().store(static_cast<int>(LogLevel::Trace), std::memory_order_release);
}

void Logger::setContextField(const QString& key, const QString& value)
{
    const QString trimmedKey = key.trimmed();
    if (trimmedKey.isEmpty())
        return;
    QMutexLocker lock(&loggerMutex());
    QList<LogField>& fields = contextFieldsStore();
    for (LogField& field : fields) {
        if (sameTextIgnoringCase(field.key, trimmedKey)) {
            field.value = value; // the stored key keeps its spelling
            return;
        }
    }
    fields.append({ trimmedKey, value });
}

void Logger::setContextFields(const QList<LogField>& fields)
{
    QList<LogField> accepted;
    accepted.reserve(fields.size());
    for (const LogField& field : fields) {
        const QString key = field.key.trimmed();
        if (!key.isEmpty())
            accepted.append({ key, field.value });
    }
    QMutexLocker lock(&loggerMutex());
    contextFieldsStore() = std::move(accepted);
}

void Logger::clearContextFields()
{
    QMutexLocker lock(&loggerMutex());
    contextFieldsStore().clear();
}

QList<LogField> Logger::contextFields()
{
    QMutexLocker lock(&loggerMutex());
    return contextFieldsStore();
}

// ---------------------------------------------------------------------------
// Rows

QString Logger::tsvSafe(const QString& text)
{
    if (std::none_of(text.cbegin(), text.cend(), isLineBreakOrTab))
        return text;
    QString safe;
    appendTsvSafe(safe, text);
    return safe;
}

QString Logger::logLevelText(LogLevel level)
{
    return levelText(static_cast<int>(level));
}

void Logger::write(const LogEntry& entry)
{
    writeEntryRow(entry.level, entry.channel, entry.event, entry.elapsedMs, entry.fields);
}

void Logger::writeEvent(const QString& channel, const QString& event, LogLevel level, qint64 elapsedMs,
    const QList<LogField>& fields)
{
    writeEntryRow(level, channel, event, elapsedMs, fields);
}

void Logger::writeTsv(const QString& channelText, const QStringList& headers, const QStringList& values)
{
    const qsizetype count = std::min(headers.size(), values.size());
    const QStringView channel = normalizedChannel(channelText);
    const LogLevel level = tsvRowLevel(headers, values, count, channel);
    const std::optional<AdmittedRow> admitted = admitRow(level, channel);
    if (!admitted)
        return;

    const QList<LogField> fields = tsvFields(headers, values, count);
    const QString inferred = inferEvent(channel, fields);
    const QStringView trimmed = QStringView(inferred).trimmed();
    // As for any entry the event is trimmed, and inferred again (to the same
    // untrimmed text) when nothing is left.
    const QStringView event = trimmed.isEmpty() ? QStringView(inferred) : trimmed;
    appendRow(*admitted, level, channel, event, fieldElapsedMs(fields), fields);
}

// ---------------------------------------------------------------------------
// Load metrics and render-log summaries

void Logger::writeLoadMetrics(const QString& channel, const QList<LoadMetric>& metrics)
{
    // The action comes last, after the numbers.
    static const QStringList headers { QStringLiteral("format"), QStringLiteral("component"),
        QStringLiteral("path"), QStringLiteral("status"), QStringLiteral("error"),
        QStringLiteral("elapsed_ms"), QStringLiteral("bytes"), QStringLiteral("feature_count"),
        QStringLiteral("rebuild_index"), QStringLiteral("action") };
    for (const LoadMetric& metric : metrics) {
        const QStringList values { metric.format, metric.component, metric.path, metric.status, metric.error,
            QString::number(metric.elapsedMs), QString::number(metric.bytes),
            QString::number(metric.featureCount),
            metric.rebuildIndex ? QStringLiteral("1") : QStringLiteral("0"), metric.action };
        writeTsv(channel, headers, values);
    }
}

void Logger::writeLoadMetric(const QString& channel, const LoadMetric& metric)
{
    writeLoadMetrics(channel, QList<LoadMetric> { metric });
}

LogSummary Logger::summarizeLogFile(const QString& path, const QString& scenario, const QString& backend)
{
    LogSummary summary;
    summary.sourcePath = path;
    QFile file(path);
    // An empty name is refused before Qt would print a warning about it.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        summary.error = QStringLiteral("cannot-open");
        return summary;
    }
    const QStringView scenarioFilter = QStringView(scenario).trimmed();
    const QStringView backendFilter = QStringView(backend).trimmed();

    SummaryTotals totals;
    QByteArray bytes;
    bool tooLong = false;
    bool firstLine = true;
    while (readLogLine(file, bytes, tooLong)) {
        const bool isFirstLine = std::exchange(firstLine, false);
        if (tooLong)
            continue;
        const QString line = QString::fromUtf8(bytes);
        if (isFirstLine && line.startsWith(QLatin1StringView("timestamp\t")))
            continue;
        if (QStringView(line).trimmed().isEmpty())
            continue;

        // Columns by position: channel 5, event 6, fields 9.
        std::array<QStringView, 9> columns;
        qsizetype start = 0;
        bool complete = true;
        for (size_t column = 0; column < columns.size(); ++column) {
            const qsizetype tab = line.indexOf(u'\t', start);
            if (tab < 0) {
                if (column + 1 < columns.size())
                    complete = false;
                else
                    columns[column] = QStringView(line).sliced(start);
                break;
            }
            columns[column] = QStringView(line).sliced(start, tab - start);
            start = tab + 1;
        }
        if (!complete)
            continue;

        const ParsedFields fields(columns[8]);
        if (!parsedFieldMatches(fields, u"baseline_scenario", scenarioFilter))
            continue;
        const QStringView channel = columns[4];
        const QStringView event = columns[5];
        if (channel == u"viewer.render.metrics" && event == u"metrics")
            countMetricRow(fields, backendFilter, summary, totals);
        else if (channel == u"viewer.render.step")
            countStepRow(event, fields, summary);
    }
    finishSummary(totals, scenarioFilter, backendFilter, summary);
    return summary;
}

bool Logger::writeLogSummary(
    const QString& path, const QString& label, const QString& scenario, const QString& backend)
{
    LogSummary s = summarizeLogFile(path, scenario, backend);
    s.label = label;
    const QList<LogField> fields {
        { QStringLiteral("source_path"), s.sourcePath },
        { QStringLiteral("label"), s.label },
        { QStringLiteral("status"), s.valid ? QStringLiteral("ok") : QStringLiteral("empty") },
        { QStringLiteral("error"), s.error },
        { QStringLiteral("scenario"), s.scenario },
        { QStringLiteral("backend"), s.backend },
        { QStringLiteral("metric_rows"), QString::number(s.metricRows) },
        { QStringLiteral("full_frames"), QString::number(s.fullFrames) },
        { QStringLiteral("preview_frames"), QString::number(s.previewFrames) },
        { QStringLiteral("cancelled_frames"), QString::number(s.cancelledFrames) },
        { QStringLiteral("job_cancelled"), QString::number(s.jobCancelled) },
        { QStringLiteral("job_committed"), QString::number(s.jobCommitted) },
        { QStringLiteral("preview_draws"), QString::number(s.previewDraws) },
        { QStringLiteral("preview_unclamped"), QString::number(s.previewUnclamped) },
        { QStringLiteral("avg_render_ms"), QString::number(s.avgRenderMs) },
        { QStringLiteral("p50_render_ms"), QString::number(s.p50RenderMs) },
        { QStringLiteral("p95_render_ms"), QString::number(s.p95RenderMs) },
        { QStringLiteral("max_render_ms"), QString::number(s.maxRenderMs) },
        { QStringLiteral("min_drawn_features"), QString::number(s.minDrawnFeatures) },
        { QStringLiteral("max_drawn_features"), QString::number(s.maxDrawnFeatures) },
        { QStringLiteral("avg_drawn_features"), doubleText(s.avgDrawnFeatures, 1) },
        { QStringLiteral("avg_gpu_readback_queue_ms"), QString::number(s.avgGpuReadbackQueueMs) },
        { QStringLiteral("max_gpu_readback_queue_ms"), QString::number(s.maxGpuReadbackQueueMs) },
        { QStringLiteral("avg_gpu_readback_wait_ms"), QString::number(s.avgGpuReadbackWaitMs) },
        { QStringLiteral("max_gpu_readback_wait_ms"), QString::number(s.maxGpuReadbackWaitMs) },
        { QStringLiteral("max_snapshot_scale_drift"), doubleText(s.maxSnapshotScaleDrift, 6) },
    };
    writeEvent(QStringLiteral("diagnostics.baseline"), QStringLiteral("baseline.summary"),
        s.valid ? LogLevel::Info : LogLevel::Warning, -1, fields);
    return s.valid;
}

bool Logger::writeLogComparison(const QString& baselinePath, const QString& candidatePath,
    const QString& label, const QString& scenario, const QString& backend)
{
    const LogSummary b = summarizeLogFile(baselinePath, scenario, backend);
    const LogSummary c = summarizeLogFile(candidatePath, scenario, backend);
    const bool bothValid = b.valid && c.valid;

    QList<LogField> fields;
    fields.reserve(51);
    const auto add = [&fields](const char* key, const QString& value) {
        fields.append({ QString::fromLatin1(key), value });
    };
    const auto addNumber = [&add](const char* key, qint64 value) { add(key, QString::number(value)); };
    // A baseline/candidate pair, then (with a delta key) the candidate minus the baseline.
    const auto addPair = [&addNumber](const char* baselineKey, const char* candidateKey, qint64 baseline,
                             qint64 candidate, const char* deltaKey = nullptr) {
        addNumber(baselineKey, baseline);
        addNumber(candidateKey, candidate);
        if (deltaKey)
            addNumber(deltaKey, candidate - baseline);
    };

    add("label", label);
    add("status", bothValid ? QStringLiteral("ok") : QStringLiteral("empty"));
    add("baseline_path", baselinePath);
    add("candidate_path", candidatePath);
    add("scenario_filter", scenario);
    add("backend_filter", backend);
    addPair("baseline_valid", "candidate_valid", b.valid ? 1 : 0, c.valid ? 1 : 0);
    add("baseline_error", b.error);
    add("candidate_error", c.error);
    add("baseline_scenario", b.scenario);
    add("candidate_scenario", c.scenario);
    add("baseline_backend", b.backend);
    add("candidate_backend", c.backend);
    addPair("baseline_full_frames", "candidate_full_frames", b.fullFrames, c.fullFrames);
    addPair("baseline_avg_render_ms", "candidate_avg_render_ms", b.avgRenderMs, c.avgRenderMs,
        "avg_render_delta_ms");
    add("avg_render_delta_pct", percentChange(b.avgRenderMs, c.avgRenderMs));
    addPair("baseline_p95_render_ms", "candidate_p95_render_ms", b.p95RenderMs, c.p95RenderMs,
        "p95_render_delta_ms");
    add("p95_render_delta_pct", percentChange(b.p95RenderMs, c.p95RenderMs));
    addPair("baseline_max_render_ms", "candidate_max_render_ms", b.maxRenderMs, c.maxRenderMs,
        "max_render_delta_ms");
    add("baseline_avg_drawn_features", doubleText(b.avgDrawnFeatures, 1));
    add("candidate_avg_drawn_features", doubleText(c.avgDrawnFeatures, 1));
    add("avg_drawn_feature_delta", doubleText(c.avgDrawnFeatures - b.avgDrawnFeatures, 1));
    addPair("baseline_cancelled_frames", "candidate_cancelled_frames", b.cancelledFrames, c.cancelledFrames,
        "cancelled_frame_delta");
    addPair("baseline_job_cancelled", "candidate_job_cancelled", b.jobCancelled, c.jobCancelled,
        "job_cancelled_delta");
    addPair("baseline_preview_draws", "candidate_preview_draws", b.previewDraws, c.previewDraws,
        "preview_draw_delta");
    addPair("baseline_preview_unclamped", "candidate_preview_unclamped", b.previewUnclamped,
        c.previewUnclamped, "preview_unclamped_delta");
    add("baseline_max_snapshot_scale_drift", doubleText(b.maxSnapshotScaleDrift, 6));
    add("candidate_max_snapshot_scale_drift", doubleText(c.maxSnapshotScaleDrift, 6));
    add("max_snapshot_scale_drift_delta", doubleText(c.maxSnapshotScaleDrift - b.maxSnapshotScaleDrift, 6));
    addPair("baseline_avg_gpu_readback_queue_ms", "candidate_avg_gpu_readback_queue_ms",
        b.avgGpuReadbackQueueMs, c.avgGpuReadbackQueueMs, "avg_gpu_readback_queue_delta_ms");
    addPair("baseline_avg_gpu_readback_wait_ms", "candidate_avg_gpu_readback_wait_ms", b.avgGpuReadbackWaitMs,
        c.avgGpuReadbackWaitMs, "avg_gpu_readback_wait_delta_ms");

    writeEvent(QStringLiteral("diagnostics.baseline"), QStringLiteral("baseline.compare"),
        bothValid ? LogLevel::Info : LogLevel::Warning, -1, fields);
    return bothValid;
}

} // namespace Quillmere::Core::Common
