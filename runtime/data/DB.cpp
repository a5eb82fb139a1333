/*
 * Implements a data set over an in-memory result, with fields that read and convert values of its
 * current record. Rows keep fixed numbers in a ResultStore; the rows vector lists the visible ones
 * in display order and pos points into it, so sorting and filtering leave the data alone. Opening,
 * at once or in steps, ends in installStore, which builds the fields before applyOrder looks names
 * up in them. Edits wait in a buffer until postRecord accepts them in Post. Changes are announced
 * through notifyLayout and notifyRecord, which hold signals back while controls are disabled.
 */
#include "runtime/data/DB.h"

#include "runtime/data/DataSetPrivate.h"
#include "runtime/data/SortFilter.h"
#include "runtime/os/DateCodec.h"
#include "runtime/os/LocaleFormats.h"

#include <QDate>
#include <QElapsedTimer>
#include <QTime>

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>

// ---------------------------------------------------------------- errors and names

EDatabaseError::EDatabaseError(const QString &message, DbErrorKind kind, QString state)
    : std::runtime_error(message.toStdString()), m_message(message), m_kind(kind), m_state(std::move(state))
{
}

// The switch has no default, so a compiler can warn when an enumerator is added without a name
// here. "?" is left for a value outside the enumerators listed.
const char *dbErrorKindName(DbErrorKind kind)
{
    switch (kind) {
    case DbErrorKind::Other: return "Other";
    case DbErrorKind::CannotConnect: return "CannotConnect";
    case DbErrorKind::ConnectTimeout: return "ConnectTimeout";
    case DbErrorKind::NoDataSource: return "NoDataSource";
    case DbErrorKind::NoDatabase: return "NoDatabase";
    case DbErrorKind::CannotOpenFile: return "CannotOpenFile";
    case DbErrorKind::BadConnectionString: return "BadConnectionString";
    case DbErrorKind::LoginDenied: return "LoginDenied";
    case DbErrorKind::ConnectionLost: return "ConnectionLost";
    case DbErrorKind::LockTimeout: return "LockTimeout";
    case DbErrorKind::StatementTimeout: return "StatementTimeout";
    case DbErrorKind::Cancelled: return "Cancelled";
    case DbErrorKind::MissingObject: return "MissingObject";
    case DbErrorKind::FileMoved: return "FileMoved";
    case DbErrorKind::Corrupt: return "Corrupt";
    case DbErrorKind::Denied: return "Denied";
    case DbErrorKind::ResultTooLarge: return "ResultTooLarge";
    }
    return "?";
}

const char *fieldTypeName(TFieldType type)
{
    switch (type) {
    case ftUnknown: return "ftUnknown";
    case ftString: return "ftString";
    case ftSmallint: return "ftSmallint";
    case ftInteger: return "ftInteger";
    case ftWord: return "ftWord";
    case ftBoolean: return "ftBoolean";
    case ftFloat: return "ftFloat";
    case ftCurrency: return "ftCurrency";
    case ftBCD: return "ftBCD";
    case ftDate: return "ftDate";
    case ftTime: return "ftTime";
    case ftDateTime: return "ftDateTime";
    case ftBytes: return "ftBytes";
    case ftVarBytes: return "ftVarBytes";
    case ftAutoInc: return "ftAutoInc";
    case ftBlob: return "ftBlob";
    case ftMemo: return "ftMemo";
    case ftGraphic: return "ftGraphic";
    case ftLargeint: return "ftLargeint";
    case ftWideString: return "ftWideString";
    case ftWideMemo: return "ftWideMemo";
    case ftFMTBcd: return "ftFMTBcd";
    case ftGuid: return "ftGuid";
    }
    return "ftUnknown";
}

namespace {

// The types whose values SetValue stores as whole numbers; ftLargeint is the one it keeps in 64
// bits.
bool isIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

// The BCD types count as floating point here, so SetValue stores them as double.
bool isFloatType(TFieldType t)
{
    return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd;
}

bool isDateType(TFieldType t)
{
    return t == ftDate || t == ftTime || t == ftDateTime;
}

// Memo types are left out although IsBlob includes them: their content is text and must not be
// shown or parsed as hex.
bool isBinaryType(TFieldType t)
{
    return t == ftBytes || t == ftVarBytes || t == ftBlob || t == ftGraphic;
}

// The text ResultStore::bytesText gives, back as bytes.
bool parseBytesText(const QString &text, QVariant *out)
{
    const QString t = text.trimmed();
    if (t.size() % 2 != 0)
        return false;
    // QByteArray::fromHex skips characters that are not hex digits, so bad text has to be refused
    // beforehand. "0aFF" gives two bytes; "abc" fails on its odd length and "zz" on its digits.
    const auto hexDigit = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    };
    if (!std::all_of(t.cbegin(), t.cend(), hexDigit))
        return false;
    *out = QByteArray::fromHex(t.toLatin1());
    return true;
}

bool parseDateTimeText(const QString &text, QDateTime *out)
{
    // On failure the output is left untouched, so callers must check the result before they use
    // it.
    const QByteArray u = text.trimmed().toUtf8();
    qint64 ms;
    if (ResultStore::parseDateTime(u.constData(), static_cast<int>(u.size()), &ms)) {
        *out = ResultStore::fromMSecs(ms);
        return true;
    }
    return false;
}

bool parseFloatText(const QString &text, double *out)
{
    QString t = text.trimmed();
    const QString sep = LocaleFormats::instance().decimalSeparator();
    if (sep != QLatin1String("."))
        t.replace(sep, QLatin1String("."));
    bool ok = false;
    *out = t.toDouble(&ok);
    return ok;
}

bool parseBoolText(const QString &text, bool *out)
{
    // Accepts just "true" and "1", "false" and "0", with letter case ignored; other text such as
    // "yes" is an error for the caller to report, not a false value.
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1")) {
        *out = true;
        return true;
    }
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0")) {
        *out = false;
        return true;
    }
    return false;
}

bool isTextVariant(const QVariant &v)
{
    return v.metaType().id() == QMetaType::QString;
}

} // namespace

// Reads one column of the current record, taking the edit buffer's value if the column was changed
// in this edit and the store's otherwise. The column is the store's column number, not the
// position of the field in the field list.
QVariant currentCell(const TDataSet *dataSet, int column)
{
    TDataSet::Private *d = dataSet->d();
    if (d->state == TDataSetState::dsInactive)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(dataSet->Name()));
    const int row = d->storeRow();
    if (row < 0)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(dataSet->Name()));
    // The modified flag decides, not the buffered value, because an invalid variant in the buffer
    // is also how an edit to NULL is held.
    if (d->state == TDataSetState::dsEdit && d->modified[static_cast<size_t>(column)])
        return d->editBuffer[static_cast<size_t>(column)];
    return d->store->value(row, column);
}

namespace {

// The store behind a field of the current record; null when the edit buffer holds the value.
// Raises like currentCell on a closed or empty data set.
const ResultStore *storeCell(const TDataSet *dataSet, int column, int *row)
{
    // The typed getters call this first so that they can read the column without building a
    // variant. On a null result they fall back to currentCell, which then finds the value in the
    // edit buffer.
    TDataSet::Private *d = dataSet->d();
    if (d->state == TDataSetState::dsInactive)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(dataSet->Name()));
    *row = d->storeRow();
    if (*row < 0)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(dataSet->Name()));
    if (d->state == TDataSetState::dsEdit && d->modified[static_cast<size_t>(column)])
        return nullptr;
    return d->store.get();
}

} // namespace

// ---------------------------------------------------------------- TField

TField::TField(TDataSet *owner, int column, QString name, TFieldType type, int size)
    : m_dataSet(owner), m_column(column), m_name(std::move(name)), m_type(type), m_size(size)
{
}

// The early return keeps an unchanged setting from sending a layout signal.
void TField::SetVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    m_dataSet->notifyLayout();
}

QString TField::DisplayLabel() const
{
    return m_label.isEmpty() ? m_name : m_label;
}

void TField::SetDisplayLabel(const QString &label)
{
    if (m_label == label)
        return;
    m_label = label;
    m_dataSet->notifyLayout();
}

// The position in the field list, found by searching for this object, since SetIndex can move
// fields at any time. It is separate from m_column, which stays tied to the store.
int TField::Index() const
{
    const auto &fields = m_dataSet->d()->fields;
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].get() == this)
            return static_cast<int>(i);
    return -1;
}

void TField::SetIndex(int index)
{
    auto &fields = m_dataSet->d()->fields;
    const int from = Index();
    if (from < 0)
        return;
    // An index out of range goes to the nearest end: with three fields, 10 becomes 2.
    const int to = std::clamp(index, 0, static_cast<int>(fields.size()) - 1);
    if (from == to)
        return;
    // The field is moved out first, so that erase removes an empty pointer and the TField object
    // survives with its address unchanged. The target counts positions after the removal: moving A
    // to 2 in A, B, C leaves B, C and then gives B, C, A.
    std::unique_ptr<TField> self = std::move(fields[static_cast<size_t>(from)]);
    fields.erase(fields.begin() + from);
    fields.insert(fields.begin() + to, std::move(self));
    m_dataSet->notifyLayout();
}

bool TField::IsBlob() const
{
    return m_type == ftBlob || m_type == ftMemo || m_type == ftWideMemo || m_type == ftGraphic;
}

bool TField::IsNull() const
{
    int row;
    // A column whose kind is still Undecided counts as null in each row, without asking the store
    // about the row.
    if (const ResultStore *store = storeCell(m_dataSet, m_column, &row))
        return store->kind(m_column) == ResultStore::Kind::Undecided || store->isNull(row, m_column);
    const QVariant v = currentCell(m_dataSet, m_column);
    return !v.isValid() || v.isNull();
}

QVariant TField::Value() const
{
    return currentCell(m_dataSet, m_column);
}

QString TField::AsString() const
{
    // Straight from the column, without a variant or a local-time date-time.
    int row;
    if (const ResultStore *store = storeCell(m_dataSet, m_column, &row))
        return store->displayText(row, m_column);
    // A changed value is formatted from the buffer by TextOf, with the field's type choosing the
    // format.
    return TextOf(currentCell(m_dataSet, m_column), m_type);
}

// Turns a variant into display text. The field type is looked at before the variant's own type,
// because the same variant can need different text: a QDateTime shows only its date in an ftDate
// field and only its time in an ftTime field. NULL gives empty text.
QString TField::TextOf(const QVariant &value, TFieldType type)
{
    if (!value.isValid() || value.isNull())
        return {};
    const int id = value.metaType().id();
    if (isDateType(type) && (id == QMetaType::QDateTime || id == QMetaType::QDate || id == QMetaType::QTime)) {
        const QDateTime dt = DateCodec::fromVariant(value);
        if (type == ftDate)
            return LocaleFormats::formatDate(dt.date());
        if (type == ftTime)
            return LocaleFormats::formatTime(dt.time());
        return LocaleFormats::formatDateTime(dt.date(), dt.time());
    }
    if (isBinaryType(type) || id == QMetaType::QByteArray)
        return ResultStore::bytesText(value.toByteArray());
    switch (id) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Booleans may arrive as integers; any nonzero number shows as True.
        if (type == ftBoolean)
            return value.toLongLong() != 0 ? QStringLiteral("True") : QStringLiteral("False");
        break;
    case QMetaType::Double:
        return LocaleFormats::formatFloat(value.toDouble());
    case QMetaType::QDate:
        return LocaleFormats::formatDate(value.toDate());
    case QMetaType::QTime:
        return LocaleFormats::formatTime(value.toTime());
    case QMetaType::QDateTime:
        return LocaleFormats::formatDateTime(value.toDateTime());
    default:
        break;
    }
    return value.toString();
}

// Integer columns are read straight from the store; everything else, edited values included, goes
// through a variant and is converted by its type. NULL reads as 0, so a caller who must tell the
// two apart needs IsNull.
qint64 TField::AsLargeInt() const
{
    int row;
    if (const ResultStore *store = storeCell(m_dataSet, m_column, &row)) {
        const ResultStore::Kind kind = store->kind(m_column);
        if (kind == ResultStore::Kind::Int32 || kind == ResultStore::Kind::Int64) {
            if (store->isNull(row, m_column))
                return 0;
            const qint64 v = store->integer(row, m_column);
            // A boolean held as a number is brought to 0 or 1, so a stored -1 reads as 1.
            return store->column(m_column).type == ftBoolean ? qint64(v != 0) : v;
        }
    }
    const QVariant v = currentCell(m_dataSet, m_column);
    if (!v.isValid() || v.isNull())
        return 0;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        // The limit lies just below 2^63, about 9.223e18, so llround cannot overflow; NaN and
        // infinities are refused as well.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            throw EDatabaseError(QStringLiteral("Field '%1': value %2 is out of the integer range").arg(m_name).arg(d));
        // Halves are rounded away from zero: 2.5 gives 3 and -2.5 gives -3.
        return std::llround(d);
    }
    case QMetaType::QString: {
        bool ok = false;
        // Text must be a whole number: "2.5" raises, although the double 2.5 would be rounded.
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw EDatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
        return n;
    }
    default:
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be read as an integer").arg(m_name));
    }
}

// Narrows AsLargeInt and raises instead of cutting bits off: 3000000000 fits in 64 bits but is an
// error here.
int TField::AsInteger() const
{
    const qint64 v = AsLargeInt();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw EDatabaseError(QStringLiteral("Field '%1': value %2 is out of the integer range").arg(m_name).arg(v));
    return static_cast<int>(v);
}

// Float and integer columns are read directly from the store, other kinds and edited values
// through a variant. NULL reads as 0.0. Integers beyond 2^53 may lose their last digits in the
// conversion to double.
double TField::AsFloat() const
{
    int row;
    if (const ResultStore *store = storeCell(m_dataSet, m_column, &row)) {
        const ResultStore::Kind kind = store->kind(m_column);
        if (kind == ResultStore::Kind::Float)
            return store->isNull(row, m_column) ? 0.0 : store->real(row, m_column);
        if (kind == ResultStore::Kind::Int32 || kind == ResultStore::Kind::Int64) {
            if (store->isNull(row, m_column))
                return 0.0;
            const qint64 v = store->integer(row, m_column);
            return store->column(m_column).type == ftBoolean ? (v != 0 ? 1.0 : 0.0) : static_cast<double>(v);
        }
    }
    const QVariant v = currentCell(m_dataSet, m_column);
    if (!v.isValid() || v.isNull())
        return 0.0;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime:
        // Date values become DateCodec's number, and AsDateTime turns numbers into dates through
        // the same codec.
        return DateCodec::toNumber(DateCodec::fromVariant(v));
    case QMetaType::QString: {
        double d;
        if (!parseFloatText(v.toString(), &d))
            throw EDatabaseError(QStringLiteral("'%1' is not a valid floating point value").arg(v.toString()));
        return d;
    }
    default:
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be read as a number").arg(m_name));
    }
}

// NULL reads as false and any nonzero number as true. Text must be one of the words parseBoolText
// knows, otherwise this raises.
bool TField::AsBoolean() const
{
    const QVariant v = currentCell(m_dataSet, m_column);
    if (!v.isValid() || v.isNull())
        return false;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong() != 0;
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString: {
        bool b;
        if (!parseBoolText(v.toString(), &b))
            throw EDatabaseError(QStringLiteral("'%1' is not a valid boolean value").arg(v.toString()));
        return b;
    }
    default:
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be read as a boolean").arg(m_name));
    }
}

QDateTime TField::AsDateTime() const
{
    const QVariant v = currentCell(m_dataSet, m_column);
    // NULL gives an invalid QDateTime, which callers can test with isValid.
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.metaType().id()) {
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime:
        return DateCodec::fromVariant(v);
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return DateCodec::fromNumber(v.toDouble());
    case QMetaType::QString: {
        QDateTime dt;
        if (!parseDateTimeText(v.toString(), &dt))
            throw EDatabaseError(QStringLiteral("'%1' is not a valid date and time").arg(v.toString()));
        return dt;
    }
    default:
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be read as a date and time").arg(m_name));
    }
}

// Binary values come back unchanged and text as its UTF-8 bytes; hex digits in a text field are
// not decoded. Any other type gives the bytes of its display text, so for dates and fractions the
// result follows the locale formats.
QByteArray TField::AsBytes() const
{
    const QVariant v = currentCell(m_dataSet, m_column);
    if (!v.isValid() || v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QByteArray)
        return v.toByteArray();
    if (isTextVariant(v))
        return v.toString().toUtf8();
    return AsString().toUtf8();
}

// Converts the value to the form the field's type is stored in and puts it in the edit buffer; the
// store changes only in Post. Each conversion error is raised before the buffer is touched, so a
// refused value leaves the earlier one in place.
void TField::SetValue(const QVariant &value)
{
    TDataSet::Private *d = m_dataSet->d();
    if (d->state != TDataSetState::dsEdit && d->state != TDataSetState::dsInsert)
        throw EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(m_dataSet->Name()));
    // Stays an invalid variant when the value is null, and that is how NULL is written.
    QVariant stored;
    if (value.isValid() && !value.isNull()) {
        const bool text = isTextVariant(value);
        if (m_type == ftBoolean) {
            bool b = value.toBool();
            if (text && !parseBoolText(value.toString(), &b))
                throw EDatabaseError(QStringLiteral("'%1' is not a valid boolean value").arg(value.toString()));
            stored = b;
        } else if (isIntegerType(m_type)) {
            bool ok = false;
            const qint64 n = text ? value.toString().trimmed().toLongLong(&ok) : value.toLongLong(&ok);
            if (!ok)
                throw EDatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(value.toString()));
            // Only ftLargeint keeps 64 bits. The other integer types are stored as int, so
            // 3000000000 raises for an ftInteger field.
            if (m_type == ftLargeint)
                stored = n;
            else if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
                throw EDatabaseError(QStringLiteral("Field '%1': value %2 is out of the integer range").arg(m_name).arg(n));
            else
                stored = static_cast<int>(n);
        } else if (isFloatType(m_type)) {
            double f = 0;
            bool ok = false;
            if (text)
                ok = parseFloatText(value.toString(), &f);
            else
                f = value.toDouble(&ok);
            if (!ok)
                throw EDatabaseError(QStringLiteral("'%1' is not a valid floating point value").arg(value.toString()));
            stored = f;
        } else if (isDateType(m_type)) {
            // Real date variants are converted first; only if that gives no valid date is text
            // parsed.
            QDateTime dt = DateCodec::fromVariant(value);
            if (!dt.isValid() && (!text || !parseDateTimeText(value.toString(), &dt)))
                throw EDatabaseError(QStringLiteral("'%1' is not a valid date and time").arg(value.toString()));
            // The part the type does not hold is dropped: 14:30 on 5 March becomes just 5 March in
            // an ftDate field.
            if (m_type == ftDate)
                stored = dt.date();
            else if (m_type == ftTime)
                stored = dt.time();
            else
                stored = dt;
        } else if (isBinaryType(m_type)) {
            // Text for a binary field is read as hex digits, the same form AsString shows, so
            // displayed text can be written back.
            if (!text)
                stored = value.toByteArray();
            else if (!parseBytesText(value.toString(), &stored))
                throw EDatabaseError(QStringLiteral("'%1' is not a valid binary value").arg(value.toString()));
        } else {
            stored = value.toString();
        }
    }
    // The flag goes with the value: without it currentCell and Post would go on using the stored
    // value.
    d->editBuffer[static_cast<size_t>(m_column)] = stored;
    d->modified[static_cast<size_t>(m_column)] = true;
    m_dataSet->notifyRecord();
}

// ---------------------------------------------------------------- TDataSet

TDataSet::TDataSet(QObject *owner) : QObject(owner), m_d(std::make_unique<Private>()) {}

TDataSet::~TDataSet() = default;

bool TDataSet::Active() const
{
    return m_d->state != TDataSetState::dsInactive;
}

void TDataSet::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

// Opens in one go and does nothing when already open. openCursor has to leave a store in
// m_d->store; installStore then makes the data set active.
void TDataSet::Open()
{
    if (Active())
        return;
    // A stepwise opening under way is dropped, so that its cursor and half-read rows do not stay
    // beside the new result.
    CancelOpen();
    m_d->store.reset();
    m_d->fields.clear();
    try {
        openCursor();
        if (!m_d->store)
            throw EDatabaseError(QStringLiteral("%1: The statement returned no result set").arg(Name()));
    } catch (...) {
        m_d->store.reset();
        throw;
    }
    installStore();
}

std::unique_ptr<DataCursor> TDataSet::openStepwise()
{
    // A null cursor tells BeginOpen that stepwise opening is not on offer, and it opens in one go
    // instead.
    return nullptr;
}

// Starts an opening that ContinueOpen carries on. When no cursor is offered the data set is
// already open on return, and ContinueOpen then reports true at once.
void TDataSet::BeginOpen()
{
    if (Active())
        return;
    CancelOpen();
    std::unique_ptr<DataCursor> cursor = openStepwise();
    if (!cursor) {
        Open();
        return;
    }
    m_d->cursor = std::move(cursor);
    m_d->pending = std::make_unique<ResultStore>();
    m_d->batch = 256;
    // -1 means that rows are still being fetched; from 0 on, finishing is the next column to be
    // made compact.
    m_d->finishing = -1;
}

// Does part of the opening and returns false while work remains, true once the data set is open. A
// negative msecs runs to the end. With 0 each call still makes one step, so repeated calls always
// get further.
bool TDataSet::ContinueOpen(int msecs)
{
    if (Active())
        return true;
    if (!m_d->pending)
        throw EDatabaseError(QStringLiteral("%1: The dataset is not being opened").arg(Name()));
    QElapsedTimer slice;
    slice.start();
    try {
        // Fetches of a few milliseconds each, then the result's columns made compact one by
        // one (spare capacity given back), until the slice is used up.
        ResultStore &pending = *m_d->pending;
        while (m_d->finishing < pending.columnCount()) {
            if (m_d->finishing >= 0) {
                pending.finishColumn(m_d->finishing++);
            } else if (msecs < 0) {
                // The fetches run inside runStatement, so an override can wrap them in its own
                // handling.
                runStatement([&] {
                    while (!m_d->cursor->fetch(pending, std::numeric_limits<int>::max())) {
                    }
                });
                m_d->finishing = 0;
            } else {
                const qint64 before = slice.nsecsElapsed();
                bool last = false;
                runStatement([&] { last = m_d->cursor->fetch(pending, m_d->batch); });
                if (last) {
                    m_d->finishing = 0;
                } else {
                    const qint64 took = slice.nsecsElapsed() - before;
                    // Keeps a fetch between about 2 and 8 ms by changing the batch size: 256 rows
                    // in 1 ms lead to 512 next time, 512 rows in 10 ms back to 256. Starting from
                    // 256, the size stays between 16 and 65536.
                    if (took < 2000000 && m_d->batch < (1 << 16))
                        m_d->batch *= 2;
                    else if (took > 8000000 && m_d->batch > 16)
                        m_d->batch /= 2;
                }
            }
            if (m_d->finishing == 0)
                m_d->cursor.reset();   // the statement ends with its last row
            // The time is checked after a step, so a slice can overrun by one fetch or one column.
            // When the last column is done the result is installed in this same call, even if the
            // time is up.
            if (msecs >= 0 && slice.elapsed() >= msecs && m_d->finishing < pending.columnCount())
                return false;
        }
        // Moving the store out of pending ends the Opening state before the fields are built.
        m_d->store = std::move(m_d->pending);
        m_d->fields.clear();
        installStore();
    } catch (...) {
        // After an error nothing of the opening is left, so another attempt has to start with
        // BeginOpen.
        CancelOpen();
        m_d->store.reset();
        throw;
    }
    return true;
}

void TDataSet::CancelOpen()
{
    // Harmless when nothing is being opened, so Open, BeginOpen and Close call it without asking.
    // It does not touch a result that is already installed.
    m_d->cursor.reset();
    m_d->pending.reset();
}

bool TDataSet::Opening() const
{
    return m_d->pending != nullptr;
}

int TDataSet::RowsRead() const
{
    // Counts only during a stepwise opening; once the data set is open this is 0 and RecordCount
    // applies.
    return m_d->pending ? m_d->pending->rowCount() : 0;
}

// Replaces whatever is open with a ready store, which the data set then owns. Close comes first,
// so an edit in progress is discarded.
void TDataSet::openWithStore(std::unique_ptr<ResultStore> store)
{
    Close();
    m_d->store = std::move(store);
    m_d->fields.clear();
    installStore();
}

// Turns a filled store into an open data set. It expects an empty field list, since it only
// appends, and sets the state last, so that a failure leaves the data set closed.
void TDataSet::installStore()
{
    ResultStore &store = *m_d->store;
    for (int c = 0; c < store.columnCount(); ++c) {
        const ColumnInfo &info = store.column(c);
        m_d->fields.emplace_back(new TField(this, c, info.name, info.type, info.size));
    }
    // Swapping with a temporary frees the memory too, which clear would not promise. An empty
    // vector means that no row is deleted.
    std::vector<bool>().swap(m_d->deleted);
    try {
        // The sort and filters set while closed meet real columns here for the first time. A name
        // the result lacks raises, and the whole opening is undone.
        applyOrder();
    } catch (...) {
        m_d->fields.clear();
        m_d->store.reset();
        std::vector<int>().swap(m_d->rows);
        throw;
    }
    // Bookmarks carry this number, so those taken from an earlier result stop being valid.
    ++m_d->generation;
    m_d->state = TDataSetState::dsBrowse;
    notifyLayout();
}

// Returns the store rows, in ascending order, that are not deleted and pass both the filter
// expression and the field filters. The field filter on exceptColumn is left out, which
// DistinctDisplayTexts needs.
std::vector<int> TDataSet::filteredRows(int exceptColumn) const
{
    const ResultStore &store = *m_d->store;
    // Names are resolved to store columns, because field positions can change through SetIndex.
    const SortFilter::ColumnOf columnOf = [this](const QString &name) { return FieldByName(name)->m_column; };
    std::unique_ptr<SortFilter::Filter> filter;
    if (m_d->filtered && !m_d->filter.trimmed().isEmpty())
        filter = std::make_unique<SortFilter::Filter>(m_d->filter, columnOf, store);
    std::vector<SortFilter::TextFilter> fieldFilters;
    for (const FieldTextFilter &f : m_d->fieldFilters) {
        const int column = columnOf(f.fieldName);
        if (column != exceptColumn)
            fieldFilters.emplace_back(store, column, f);
    }
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(store.rowCount()));
    for (int r = 0; r < store.rowCount(); ++r)
        if ((m_d->deleted.empty() || !m_d->deleted[static_cast<size_t>(r)]) && (!filter || filter->matches(r))
            && std::all_of(fieldFilters.begin(), fieldFilters.end(), [r](const SortFilter::TextFilter &f) { return f.matches(r); }))
            rows.push_back(r);
    return rows;
}

// Rebuilds the visible rows from the sort and filters and goes to the first record. Whatever can
// raise on a bad name or expression runs before the swap, so the old rows stay intact on failure.
void TDataSet::applyOrder()
{
    const std::vector<SortFilter::SortKey> keys =
        SortFilter::parseSort(m_d->sort, [this](const QString &name) { return FieldByName(name)->m_column; });
    std::vector<int> rows = filteredRows();
    SortFilter::sortRows(rows, *m_d->store, keys);
    m_d->rows.swap(rows);
    // Without sort keys the rows keep ascending store order, and positionOf may then use a binary
    // search.
    m_d->ascending = keys.empty();
    ++m_d->order;
    // An empty result has position -1 and is at both ends at once.
    m_d->pos = m_d->rows.empty() ? -1 : 0;
    m_d->bof = true;
    m_d->eof = m_d->rows.empty();
}

// Finds the place of a store row among the visible rows, or -1 if it is filtered out or deleted.
// With rows 2, 5, 9 in ascending order, 5 gives 1, while 6 stops at 9, which is not equal, and
// gives -1.
int TDataSet::positionOf(int storeRow) const
{
    const std::vector<int> &rows = m_d->rows;
    if (m_d->ascending) {
        const auto it = std::lower_bound(rows.begin(), rows.end(), storeRow);
        return it != rows.end() && *it == storeRow ? static_cast<int>(it - rows.begin()) : -1;
    }
    const auto it = std::find(rows.begin(), rows.end(), storeRow);
    return it != rows.end() ? static_cast<int>(it - rows.begin()) : -1;
}

QString TDataSet::Sort() const
{
    return m_d->sort;
}

QString TDataSet::Filter() const
{
    return m_d->filter;
}

bool TDataSet::Filtered() const
{
    return m_d->filtered;
}

namespace {

// Sets one of the order's settings and applies it when the data set is open; a setting that
// does not apply is taken back and the error goes on.
template <typename T>
void changeOrder(TDataSet *dataSet, T &setting, const T &value, const std::function<void()> &apply)
{
    // The old value is kept so that a failed change can be undone. The second apply puts the order
    // back in line with it before the error goes on to the caller.
    const T old = setting;
    setting = value;
    if (!dataSet->Active())
        return;
    try {
        apply();
    } catch (...) {
        setting = old;
        apply();
        throw;
    }
}

} // namespace

void TDataSet::SetSort(const QString &sort)
{
    if (m_d->sort == sort)
        return;
    // A pending edit is posted before the order changes, because applyOrder moves pos while the
    // edit belongs to the record pos points at. If Post raises, the sort stays as it was.
    if (Active())
        checkBrowseMove();
    changeOrder(this, m_d->sort, sort, [this] { applyOrder(); });
    if (Active())
        notifyLayout();
}

void TDataSet::SetFilter(const QString &filter)
{
    if (m_d->filter == filter)
        return;
    if (Active() && m_d->filtered)
        checkBrowseMove();
    // Checked even while it does not apply, so that a bad filter fails where it is set.
    if (Active() && !m_d->filtered && !filter.trimmed().isEmpty())
        SortFilter::Filter(filter, [this](const QString &name) { return FieldByName(name)->m_column; }, *m_d->store);
    changeOrder(this, m_d->filter, filter, [this] { applyOrder(); });
    if (Active() && m_d->filtered)
        notifyLayout();
}

void TDataSet::SetFiltered(bool filtered)
{
    if (m_d->filtered == filtered)
        return;
    // An edit is posted first, since switching the filter can hide its record and moves to the
    // first one.
    if (Active())
        checkBrowseMove();
    changeOrder(this, m_d->filtered, filtered, [this] { applyOrder(); });
    if (Active())
        notifyLayout();
}

std::vector<FieldTextFilter> TDataSet::FieldFilters() const
{
    return m_d->fieldFilters;
}

FieldTextFilter TDataSet::FieldFilter(const QString &fieldName) const
{
    // Falls back to an entry that carries only the field name, so callers need no separate test
    // for a field without a filter.
    for (const FieldTextFilter &f : m_d->fieldFilters)
        if (f.fieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return f;
    return {fieldName, std::nullopt, {}};
}

void TDataSet::SetFieldFilter(const FieldTextFilter &filter)
{
    // Works on a copy, so an unknown field raises before the filters in force are touched.
    std::vector<FieldTextFilter> filters = m_d->fieldFilters;
    // The old entry for the field goes first, so a field has at most one filter, and an inactive
    // filter simply removes it.
    std::erase_if(filters, [&](const FieldTextFilter &f) { return f.fieldName.compare(filter.fieldName, Qt::CaseInsensitive) == 0; });
    if (filter.active()) {
        if (Active())
            FieldByName(filter.fieldName);   // raises for a field the result lacks
        filters.push_back(filter);
    }
    setFieldFilters(std::move(filters));
}

void TDataSet::ClearFieldFilters()
{
    setFieldFilters({});
}

void TDataSet::setFieldFilters(std::vector<FieldTextFilter> filters)
{
    // Clearing filters that are not there must not post an edit or move to the first record.
    if (filters.empty() && m_d->fieldFilters.empty())
        return;
    if (Active())
        checkBrowseMove();
    changeOrder(this, m_d->fieldFilters, filters, [this] { applyOrder(); });
    if (Active())
        notifyLayout();
}

bool TDataSet::FilterInForce() const
{
    // Mirrors the tests in filteredRows: an expression of blanks alone filters nothing, and field
    // filters apply whether or not Filtered is set.
    return (m_d->filtered && !m_d->filter.trimmed().isEmpty()) || !m_d->fieldFilters.empty();
}

int TDataSet::UnfilteredRecordCount() const
{
    if (!Active())
        return 0;
    const int all = m_d->store->rowCount();
    // Deleted rows stay in the store and are only flagged, so they are subtracted: 100 rows with 3
    // flagged give 97.
    return m_d->deleted.empty() ? all : all - static_cast<int>(std::count(m_d->deleted.begin(), m_d->deleted.end(), true));
}

QStringList TDataSet::DistinctDisplayTexts(int fieldIndex, int limit, bool *hasEmpty, bool *more) const
{
    *hasEmpty = false;
    *more = false;
    if (!Active() || fieldIndex < 0 || fieldIndex >= FieldCount())
        return {};
    // The index is a position in the field list and has to be translated to the store's column.
    const int column = m_d->fields[static_cast<size_t>(fieldIndex)]->m_column;
    // The column's own filter is left out, so the list still offers the texts that filter hides,
    // while the other filters narrow it.
    return SortFilter::distinctTexts(filteredRows(column), *m_d->store, column, limit, hasEmpty, more);
}

// Also ends a stepwise opening, even when the data set is not active. Pending edits are dropped
// without being posted. Sort and filters are kept and apply again at the next opening.
void TDataSet::Close()
{
    CancelOpen();
    if (!Active())
        return;
    m_d->editBuffer.clear();
    m_d->modified.clear();
    closeCursor();
    m_d->state = TDataSetState::dsInactive;
    // The TField objects die here, so pointers from Fields, FindField or FieldByName must not be
    // kept across a Close.
    m_d->fields.clear();
    m_d->store.reset();
    std::vector<int>().swap(m_d->rows);
    std::vector<bool>().swap(m_d->deleted);
    m_d->pos = -1;
    m_d->bof = m_d->eof = true;
    notifyLayout();
}

void TDataSet::closeCursor() {}

// The plain form just runs the statement; errors pass through to the caller.
void TDataSet::runStatement(const std::function<void()> &statement)
{
    statement();
}

// Without an override the data set is read-only: an edit can be begun, but posting a changed value
// raises and Post leaves the edit open.
void TDataSet::postRecord(int, const std::vector<QVariant> &, bool)
{
    throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(Name()));
}

void TDataSet::deleteRecord(int)
{
    throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(Name()));
}

TDataSetState TDataSet::State() const
{
    return m_d->state;
}

void TDataSet::checkActive() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(Name()));
}

// Moving off a record posts a pending edit, as the data-aware controls expect.
void TDataSet::checkBrowseMove()
{
    checkActive();
    // An error from Post passes through, so the caller stops before it moves and the edit stays
    // open.
    if (m_d->state == TDataSetState::dsEdit || m_d->state == TDataSetState::dsInsert)
        Post();
}

int TDataSet::RecordCount() const
{
    return Active() ? static_cast<int>(m_d->rows.size()) : 0;
}

int TDataSet::RecNo() const
{
    // Record numbers start at 1; 0 means closed or empty.
    return Active() && m_d->pos >= 0 ? m_d->pos + 1 : 0;
}

void TDataSet::SetRecNo(int recNo)
{
    checkBrowseMove();
    if (m_d->rows.empty())
        return;
    // Numbers out of range go to the nearest record: with 5 rows, 9 goes to the fifth and 0 to the
    // first.
    m_d->pos = std::clamp(recNo, 1, static_cast<int>(m_d->rows.size())) - 1;
    m_d->bof = m_d->eof = false;
    notifyRecord();
}

bool TDataSet::IsEmpty() const
{
    return m_d->rows.empty();
}

bool TDataSet::Eof() const
{
    return !Active() || m_d->eof;
}

bool TDataSet::Bof() const
{
    return !Active() || m_d->bof;
}

void TDataSet::First()
{
    checkBrowseMove();
    m_d->pos = m_d->rows.empty() ? -1 : 0;
    m_d->bof = true;
    m_d->eof = m_d->rows.empty();
    notifyRecord();
}

void TDataSet::Last()
{
    checkBrowseMove();
    // Gives -1 for an empty result, the same "no record" position as elsewhere.
    m_d->pos = static_cast<int>(m_d->rows.size()) - 1;
    m_d->eof = true;
    m_d->bof = m_d->rows.empty();
    notifyRecord();
}

void TDataSet::Next()
{
    MoveBy(1);
}

void TDataSet::Prior()
{
    MoveBy(-1);
}

// Moves by up to distance records and returns how far it really went: -5 from position 3 stops at
// 0 and returns -3. An edit in progress is posted first.
int TDataSet::MoveBy(int distance)
{
    checkBrowseMove();
    const int n = static_cast<int>(m_d->rows.size());
    if (n == 0) {
        m_d->bof = m_d->eof = true;
        return 0;
    }
    const int from = m_d->pos;
    // Added in 64 bits, so that a very large distance cannot overflow before it is clamped.
    const qint64 wanted = static_cast<qint64>(from) + distance;
    const int to = static_cast<int>(std::clamp<qint64>(wanted, 0, n - 1));
    m_d->pos = to;
    // Eof is set only by trying to go past the last record, not by reaching it. With 3 rows, Next
    // from position 1 lands on 2 with Eof false, and the following Next stays on 2 and sets it, so
    // a loop until Eof visits the last row too.
    m_d->eof = distance > 0 && wanted > n - 1;
    m_d->bof = distance < 0 && wanted < 0;
    if (distance > 0 && !m_d->eof)
        m_d->bof = false;
    if (distance < 0 && !m_d->bof)
        m_d->eof = false;
    if (to != from)
        notifyRecord();
    return to - from;
}

int TDataSet::FieldCount() const
{
    return static_cast<int>(m_d->fields.size());
}

// The index follows the current field order, which SetIndex can change. The data set keeps
// ownership of the field returned.
TField *TDataSet::Fields(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError(QStringLiteral("%1: List index out of bounds (%2)").arg(Name()).arg(index));
    return m_d->fields[static_cast<size_t>(index)].get();
}

TField *TDataSet::FindField(const QString &name) const
{
    // Letter case is ignored; if a result has two columns of one name, the first in field order is
    // found.
    for (const auto &f : m_d->fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField *TDataSet::FieldByName(const QString &name) const
{
    if (TField *f = FindField(name))
        return f;
    if (Name().isEmpty())
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(Name(), name));
}

// Searches the visible rows from the first one, not from the current record, and goes to the first
// match. Without a match the position stays, though a pending edit has been posted by then. The
// value is converted once to the column's kind, so the loop compares plain values.
bool TDataSet::Locate(const QString &fieldName, const QVariant &value, TLocateOptions options)
{
    checkBrowseMove();
    TField *field = FieldByName(fieldName);
    const int col = field->m_column;
    const TFieldType type = field->DataType();
    const ResultStore &store = *m_d->store;
    const bool wantNull = !value.isValid() || value.isNull();
    const Qt::CaseSensitivity cs = options.caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;

    // The searched value in the field's terms; a value that cannot be one never matches.
    enum class Cmp { Null, Integer, Float, DateTime, Text } cmp = Cmp::Text;
    qint64 wantInt = 0;
    double wantFloat = 0;
    QDateTime wantDate;
    QString wantText;
    bool possible = true;
    // The way of comparing follows how the store holds the column, not the declared field type.
    const ResultStore::Kind kind = store.kind(col);
    if (wantNull) {
        cmp = Cmp::Null;
    } else if (kind == ResultStore::Kind::Int32 || kind == ResultStore::Kind::Int64) {
        cmp = Cmp::Integer;
        bool ok = false;
        if (value.metaType().id() == QMetaType::Bool)
            wantInt = value.toBool() ? 1 : 0, ok = true;
        else if (isTextVariant(value) && type == ftBoolean) {
            bool b;
            ok = parseBoolText(value.toString(), &b);
            wantInt = b;
        } else if (isTextVariant(value))
            wantInt = value.toString().trimmed().toLongLong(&ok);
        else {
            // A number with a fraction cannot equal an integer: 2.0 searches for 2, while 2.5 ends
            // the search with false.
            const double dv = value.toDouble(&ok);
            ok = ok && std::floor(dv) == dv;
            wantInt = value.toLongLong();
        }
        possible = ok;
    } else if (kind == ResultStore::Kind::Float) {
        cmp = Cmp::Float;
        bool ok = false;
        if (isTextVariant(value))
            ok = parseFloatText(value.toString(), &wantFloat);
        else
            wantFloat = value.toDouble(&ok);
        possible = ok;
    } else if (kind == ResultStore::Kind::DateTime) {
        cmp = Cmp::DateTime;
        wantDate = DateCodec::fromVariant(value);
        if (!wantDate.isValid() && !parseDateTimeText(value.toString(), &wantDate))
            possible = false;
    } else {
        wantText = value.toString();
    }
    if (!possible)
        return false;
    // Dates are compared as milliseconds, which spares building a date-time for each row.
    const qint64 wantMs = cmp == Cmp::DateTime ? ResultStore::toMSecs(wantDate.date(), wantDate.time()) : 0;

    const int n = static_cast<int>(m_d->rows.size());
    for (int i = 0; i < n; ++i) {
        const int row = m_d->rows[static_cast<size_t>(i)];
        const bool null = store.isNull(row, col);
        bool match = false;
        switch (cmp) {
        case Cmp::Null: match = null; break;
        case Cmp::Integer: match = !null && store.integer(row, col) == wantInt; break;
        case Cmp::Float: match = !null && store.real(row, col) == wantFloat; break;
        case Cmp::DateTime: match = !null && store.dateTimeMSecs(row, col) == wantMs; break;
        case Cmp::Text:
            if (!null) {
                const QByteArrayView b = store.bytes(row, col);
                // Binary columns are compared by their hex text, so the searched value is given in
                // that form. The partialKey and letter case options count only in this text
                // comparison.
                const QString s = kind == ResultStore::Kind::Bytes ? ResultStore::bytesText(b) : QString::fromUtf8(b.data(), b.size());
                match = options.partialKey ? s.startsWith(wantText, cs) : s.compare(wantText, cs) == 0;
            }
            break;
        }
        if (match) {
            m_d->pos = i;
            m_d->bof = m_d->eof = false;
            notifyRecord();
            return true;
        }
    }
    return false;
}

// The bookmark is 8 bytes: the generation of the result, then the store row. It names the row and
// not its position, so it survives sorting. An empty bookmark means there was no current record.
TBookmark TDataSet::GetBookmark() const
{
    const int row = m_d->storeRow();
    if (!Active() || row < 0)
        return {};
    TBookmark b(8, '\0');
    const quint32 g = m_d->generation;
    const quint32 r = static_cast<quint32>(row);
    memcpy(b.data(), &g, 4);
    memcpy(b.data() + 4, &r, 4);
    return b;
}

bool TDataSet::BookmarkValid(const TBookmark &bookmark) const
{
    if (!Active() || bookmark.size() != 8)
        return false;
    quint32 g, r;
    memcpy(&g, bookmark.constData(), 4);
    memcpy(&r, bookmark.constData() + 4, 4);
    // A row number from another result could point at an unrelated record, so the generation must
    // agree.
    if (g != m_d->generation)
        return false;
    // The row must also be visible now: a bookmark on a row that a filter hides is invalid until
    // the row shows again.
    return positionOf(static_cast<int>(r)) >= 0;
}

void TDataSet::GotoBookmark(const TBookmark &bookmark)
{
    checkBrowseMove();
    if (!BookmarkValid(bookmark))
        throw EDatabaseError(QStringLiteral("%1: Record not found").arg(Name()));
    quint32 r;
    memcpy(&r, bookmark.constData() + 4, 4);
    m_d->pos = positionOf(static_cast<int>(r));
    m_d->bof = m_d->eof = false;
    notifyRecord();
}

void TDataSet::DisableControls()
{
    // Calls nest: signals start again only after as many calls of EnableControls.
    ++m_d->disableCount;
}

void TDataSet::EnableControls()
{
    if (m_d->disableCount == 0)
        return;
    if (--m_d->disableCount > 0)
        return;
    // The flags are cleared before the signals go out, so a slot that disables controls again
    // starts from a fresh state. The layout signal goes first, and recordChanged follows in any
    // case.
    const bool layout = m_d->pendingLayout;
    m_d->pendingLayout = m_d->pendingRecord = false;
    if (layout)
        emit layoutChanged();
    emit recordChanged();
}

bool TDataSet::ControlsDisabled() const
{
    return m_d->disableCount > 0;
}

// While controls are disabled any number of layout changes shrink to one flag, which
// EnableControls turns into a single signal.
void TDataSet::notifyLayout()
{
    if (m_d->disableCount > 0) {
        m_d->pendingLayout = true;
        return;
    }
    emit layoutChanged();
}

void TDataSet::notifyRecord()
{
    if (m_d->disableCount > 0) {
        m_d->pendingRecord = true;
        return;
    }
    emit recordChanged();
}

void TDataSet::Edit()
{
    checkActive();
    if (m_d->state == TDataSetState::dsEdit)
        return;
    if (m_d->storeRow() < 0)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(Name()));
    // The buffers are sized by the store's columns, since fields index them by m_column. Old
    // values are not copied in; unmarked columns are still read from the store.
    const size_t n = static_cast<size_t>(m_d->store->columnCount());
    m_d->editBuffer.assign(n, QVariant());
    m_d->modified.assign(n, false);
    m_d->state = TDataSetState::dsEdit;
    notifyRecord();
}

// Hands the changed record to postRecord and then updates the store. An edit that changed nothing
// ends without calling postRecord. The order is not applied again, so the record keeps its place
// even if its sort value changed.
void TDataSet::Post()
{
    checkActive();
    if (m_d->state != TDataSetState::dsEdit && m_d->state != TDataSetState::dsInsert)
        return;
    const int row = m_d->storeRow();
    bool any = false;
    for (bool m : m_d->modified)
        any = any || m;
    if (any) {
        // Unmodified columns carry their current values.
        std::vector<QVariant> values(m_d->editBuffer.size());
        for (size_t c = 0; c < values.size(); ++c)
            values[c] = m_d->modified[c] ? m_d->editBuffer[c] : m_d->store->value(row, static_cast<int>(c));
        postRecord(row, values, m_d->state == TDataSetState::dsInsert);   // raises: stays in edit
        // The store is written only once postRecord has returned, so a refused record leaves the
        // old values there.
        for (size_t c = 0; c < values.size(); ++c)
            if (m_d->modified[c])
                m_d->store->setValue(row, static_cast<int>(c), values[c]);
    }
    m_d->editBuffer.clear();
    m_d->modified.clear();
    m_d->state = TDataSetState::dsBrowse;
    notifyRecord();
}

void TDataSet::Cancel()
{
    if (m_d->state != TDataSetState::dsEdit && m_d->state != TDataSetState::dsInsert)
        return;
    // The store was never changed during the edit, so dropping the buffer is enough to bring the
    // old values back.
    m_d->editBuffer.clear();
    m_d->modified.clear();
    m_d->state = TDataSetState::dsBrowse;
    notifyRecord();
}

void TDataSet::Delete()
{
    checkActive();
    // Changes to a record about to be removed are discarded, not posted.
    if (m_d->state == TDataSetState::dsEdit || m_d->state == TDataSetState::dsInsert)
        Cancel();
    const int row = m_d->storeRow();
    if (row < 0)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(Name()));
    // Comes before the bookkeeping: if it raises, the record stays visible.
    deleteRecord(row);
    m_d->rows.erase(m_d->rows.begin() + m_d->pos);
    // The flags are allocated at the first deletion, so a result nobody deletes from carries no
    // such vector. The row itself stays in the store, which keeps the other row numbers and the
    // bookmarks on them right.
    if (m_d->deleted.empty())
        m_d->deleted.resize(static_cast<size_t>(m_d->store->rowCount()), false);
    m_d->deleted[static_cast<size_t>(row)] = true;
    ++m_d->order;
    const int n = static_cast<int>(m_d->rows.size());
    // The position now shows the record after the deleted one. Deleting the last of 3 rows leaves
    // position 2 past the end, so it becomes 1; deleting the only row gives -1.
    if (m_d->pos >= n)
        m_d->pos = n - 1;
    m_d->eof = n == 0 ? true : false;
    m_d->bof = n == 0;
    notifyLayout();
    notifyRecord();
}

qint64 TDataSet::bytesHeld() const
{
    if (!m_d->store)
        return 0;
    // Capacity is counted rather than size, because that is the memory the row list really takes.
    return m_d->store->bytesHeld() + static_cast<qint64>(m_d->rows.capacity() * sizeof(int));
}

qint64 TDataSet::dataBytes() const
{
    return m_d->store ? m_d->store->dataBytes() : 0;
}

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(QObject *owner) : QObject(owner) {}

void TDataSource::SetDataSet(TDataSet *dataSet)
{
    if (m_dataSet == dataSet)
        return;
    // The old data set's destroyed signal must be cut off, or its later end would clear the source
    // while it shows another data set.
    if (m_dataSet)
        disconnect(m_dataSet, &QObject::destroyed, this, nullptr);
    m_dataSet = dataSet;
    // A freed data set leaves the source empty instead of dangling.
    if (dataSet)
        connect(dataSet, &QObject::destroyed, this, [this] {
            m_dataSet = nullptr;
            emit dataSetChanged(nullptr);
        });
    emit dataSetChanged(dataSet);
}
