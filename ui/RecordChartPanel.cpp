#include "ui/RecordChartPanel.h"

#include "common/ModuleState.h"
#include "runtime/data/DB.h"
#include "runtime/vcl/DBGrid.h"
#include "runtime/vcl/Forms.h"

#include <QBarSet>
#include <QCategoryAxis>
#include <QBarCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLegend>
#include <QPainter>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QToolTip>
#include <QValueAxis>

namespace {

const QColor kBackground(0xEF, 0xEF, 0xEF);
const QColor kBorder(0xBF, 0xBF, 0xBF);
const QColor kText(0x39, 0x39, 0x39);
const QColor kOperatorBar(0x67, 0x48, 0x2C);
const QColor kTerminalBar(0x5B, 0x8D, 0xB8);
// Types in the order of their counts; the last one for "其他".
const QColor kTypeColors[RecordChartData::kMaxTypes] = {
    QColor(0x5B, 0x8D, 0xB8), QColor(0xE3, 0x9B, 0x4C), QColor(0x6B, 0xAF, 0x6B), QColor(0xC8, 0x62, 0x5A),
    QColor(0x8C, 0x78, 0xB4), QColor(0xB0, 0x8A, 0x60), QColor(0xD3, 0x8D, 0xB7), QColor(0x9A, 0x9A, 0x9A),
};
// Time labels: at most this many along the axis.
constexpr int kTimeLabels = 16;

QFont moduleFont(int pixels, bool bold = false)
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QChartView *makeView(QWidget *parent, const QString &name)
{
    auto *chart = new QChart;
    chart->setBackgroundRoundness(0);
    chart->setBackgroundPen(QPen(kBorder));
    chart->setMargins(QMargins(2, 0, 6, 2));
    chart->setTitleFont(moduleFont(12, true));
    chart->setTitleBrush(kText);
    chart->legend()->setFont(moduleFont(12));
    chart->setAnimationOptions(QChart::NoAnimation);
    auto *view = new QChartView(chart, parent);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    return view;
}

void styleAxis(QAbstractAxis *axis)
{
    axis->setTruncateLabels(false);
    axis->setLabelsFont(moduleFont(11));
    axis->setLabelsBrush(kText);
    axis->setGridLineColor(QColor(0xE4, 0xE4, 0xE4));
}

// A horizontal bar chart of ranked values, the first at the top.
void drawRanking(QChartView *view, const QString &title, const std::vector<RecordChartData::Ranked> &ranked,
                 const QColor &color, const std::function<void(int rank)> &clicked)
{
    QChart *chart = view->chart();
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis), delete axis;
    chart->setTitle(title);
    chart->legend()->hide();
    auto *set = new QBarSet(title);
    set->setColor(color);
    set->setBorderColor(color);
    set->setLabelColor(kText);
    QStringList categories;
    int most = 0;
    for (auto it = ranked.rbegin(); it != ranked.rend(); ++it) {
        *set << it->count;
        categories << (it->text.isEmpty() ? QStringLiteral("（空）") : it->text);
        most = std::max(most, it->count);
    }
    auto *series = new QHorizontalBarSeries;
    series->append(set);
    series->setBarWidth(0.7);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
    chart->addSeries(series);
    auto *names = new QBarCategoryAxis;
    names->append(categories);
    styleAxis(names);
    auto *counts = new QValueAxis;
    counts->setRange(0, std::max(1, most) * 1.12);
    counts->setLabelsVisible(false);   // each bar carries its count
    styleAxis(counts);
    names->setLabelsFont(moduleFont(10));
    chart->addAxis(names, Qt::AlignLeft);
    chart->addAxis(counts, Qt::AlignBottom);
    series->attachAxis(names);
    series->attachAxis(counts);
    const int n = int(ranked.size());
    QObject::connect(set, &QBarSet::clicked, view, [clicked, n](int index) { clicked(n - 1 - index); });
    QObject::connect(set, &QBarSet::hovered, view, [ranked, n](bool on, int index) {
        if (on)
            QToolTip::showText(QCursor::pos(), QStringLiteral("%1：%2 次（点击筛选表格）")
                                                   .arg(ranked[size_t(n - 1 - index)].text)
                                                   .arg(ranked[size_t(n - 1 - index)].count));
        else
            QToolTip::hideText();
    });
}

} // namespace

TRecordChartPanel::TRecordChartPanel(TcxGridDBTableView *view, QWidget *parent) : QFrame(parent), m_view(view)
{
    setObjectName(QStringLiteral("pnl_RecordChart"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    palette.setColor(QPalette::WindowText, kText);
    setPalette(palette);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("lbl_RecordChartTitle"));
    m_title->setFont(moduleFont(13, true));
    m_note = new QLabel(QStringLiteral("点击柱形，表格只显示其中的记录"), this);
    m_note->setObjectName(QStringLiteral("lbl_RecordChartNote"));
    m_note->setFont(moduleFont(12));
    m_save = new QPushButton(QStringLiteral("保存图片(&P)"), this);
    m_save->setObjectName(QStringLiteral("btn_SaveChart"));
    m_save->setFont(moduleFont(12));
    connect(m_save, &QPushButton::clicked, this, [this] { ModuleState::guarded([this] { savePictureAsked(); }); });

    m_timeView = makeView(this, QStringLiteral("chart_RecordTime"));
    m_operatorView = makeView(this, QStringLiteral("chart_RecordOperators"));
    m_terminalView = makeView(this, QStringLiteral("chart_RecordTerminals"));

    connect(m_view, &TcxGridDBTableView::recordsChanged, this, &TRecordChartPanel::recordsChanged);
}

TRecordChartPanel::~TRecordChartPanel() = default;

void TRecordChartPanel::setRange(const QDate &first, const QDate &last)
{
    m_first = first;
    m_last = last;
    m_dirty = true;
}

void TRecordChartPanel::recordsChanged()
{
    if (m_filtering)
        return;
    // Filters changed by hand (or a new result): the click's filter is theirs now.
    if (!m_saved.empty()) {
        m_saved.clear();
        emit selectionChanged(false);
    }
    m_dirty = true;
    if (isVisible())
        refresh();
}

void TRecordChartPanel::refresh()
{
    m_data = RecordChartData::compute(m_view->DataSet(), m_first, m_last);
    m_dirty = false;
    draw();
}

void TRecordChartPanel::draw()
{
    const int w = width();
    const int h = height();
    const int header = 32;
    const int side = w * 38 / 100;
    m_title->setGeometry(10, 6, w / 2, 22);
    m_note->setGeometry(w / 2 - 80, 6, 300, 22);
    m_save->setGeometry(w - 110, 4, 100, 26);
    m_timeView->setGeometry(6, header, w - side - 12, h - header - 6);
    const int half = (h - header - 12) / 2;
    m_operatorView->setGeometry(w - side, header, side - 6, half);
    m_terminalView->setGeometry(w - side, header + half + 6, side - 6, half);

    const bool hourly = m_data.bucketSize() == RecordChartData::BucketSize::Hour;
    m_title->setText(QStringLiteral("共 %1 条记录的操作次数").arg(m_data.records()));

    QChart *chart = m_timeView->chart();
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis), delete axis;
    chart->setTitle(hourly ? QStringLiteral("每小时操作次数（按操作类型）") : QStringLiteral("每天操作次数（按操作类型）"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setVisible(true);
    auto *series = new QStackedBarSeries;
    series->setBarWidth(0.8);
    const int buckets = m_data.bucketCount();
    int most = 0;
    for (int b = 0; b < buckets; ++b)
        most = std::max(most, m_data.bucketTotal(b));
    for (int t = 0; t < m_data.types().size(); ++t) {
        const QString name = m_data.types()[t].isEmpty() ? QStringLiteral("（空）") : m_data.types()[t];
        auto *set = new QBarSet(name);
        const QColor color = kTypeColors[std::min<int>(t, RecordChartData::kMaxTypes - 1)];
        set->setColor(color);
        set->setBorderColor(color);
        QList<qreal> values;
        values.reserve(buckets);
        for (int b = 0; b < buckets; ++b)
            values << m_data.count(b, t);
        set->append(values);
        connect(set, &QBarSet::clicked, this, [this](int bucket) { selectBucket(bucket); });
        connect(set, &QBarSet::hovered, this, [this](bool on, int bucket) {
            if (!on) {
                QToolTip::hideText();
                return;
            }
            QString text = QStringLiteral("%1　共 %2 次").arg(m_data.bucketLabel(bucket)).arg(m_data.bucketTotal(bucket));
            for (int type = 0; type < m_data.types().size(); ++type)
                if (const int n = m_data.count(bucket, type))
                    text += QStringLiteral("\n%1：%2").arg(m_data.types()[type]).arg(n);
            QToolTip::showText(QCursor::pos(), text + QStringLiteral("\n（点击筛选表格）"));
        });
        series->append(set);
    }
    chart->addSeries(series);
    // Time along a value axis with a label every few bars (a category axis would label each).
    auto *time = new QCategoryAxis;
    time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    time->setRange(-0.5, std::max(buckets, 1) - 0.5);
    const int step = std::max(1, (buckets + kTimeLabels - 1) / kTimeLabels);
    for (int b = 0; b < buckets; b += step) {
        // Hours by their number, with the day at midnight.
        const QDateTime start = m_data.bucketStart(b);
        time->append(!hourly ? m_data.bucketLabel(b)
                     : start.time().hour() == 0 ? start.toString(QStringLiteral("MM-dd"))
                                                : start.toString(QStringLiteral("HH时")),
                     b);
    }
    styleAxis(time);
    time->setGridLineVisible(false);
    time->setLabelsAngle(0);
    auto *counts = new QValueAxis;
    counts->setRange(0, std::max(1, most));
    counts->applyNiceNumbers();
    counts->setLabelFormat(QStringLiteral("%d"));
    styleAxis(counts);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(counts, Qt::AlignLeft);
    series->attachAxis(time);
    series->attachAxis(counts);

    drawRanking(m_operatorView, QStringLiteral("操作次数最多的操作用户"), m_data.topOperators(), kOperatorBar,
                [this](int rank) { selectOperator(rank); });
    drawRanking(m_terminalView, QStringLiteral("操作次数最多的操作终端"), m_data.topTerminals(), kTerminalBar,
                [this](int rank) { selectTerminal(rank); });
}

void TRecordChartPanel::filterColumn(const QString &fieldName, const QStringList &texts)
{
    // The one call into the grid's filters.
    TcxGridDBColumn *column = nullptr;
    for (int i = 0; i < m_view->ColumnCount(); ++i)
        if (m_view->Columns(i)->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            column = m_view->Columns(i);
    if (!column)
        return;
    TFieldFilter filter = m_view->ColumnFilter(column);
    if (std::none_of(m_saved.begin(), m_saved.end(), [column](const Saved &s) { return s.column == column; }))
        m_saved.push_back({column, filter});
    filter.texts = QSet<QString>(texts.begin(), texts.end());
    filter.contains.clear();
    m_filtering = true;
    m_view->SetColumnFilter(column, filter);
    m_filtering = false;
}

void TRecordChartPanel::finishSelection()
{
    emit selectionChanged(true);
}

void TRecordChartPanel::selectBucket(int bucket)
{
    if (bucket < 0 || bucket >= m_data.bucketCount())
        return;
    const QStringList texts
        = RecordChartData::timeTextsIn(m_view->DataSet(), m_data.bucketStart(bucket), m_data.bucketEnd(bucket));
    if (texts.isEmpty())
        return;   // an empty bar: nothing to show
    filterColumn(RecordChartData::kTimeField, texts);
    finishSelection();
}

void TRecordChartPanel::selectOperator(int rank)
{
    if (rank < 0 || rank >= int(m_data.topOperators().size()))
        return;
    filterColumn(RecordChartData::kOperatorField, {m_data.topOperators()[size_t(rank)].text});
    finishSelection();
}

void TRecordChartPanel::selectTerminal(int rank)
{
    if (rank < 0 || rank >= int(m_data.topTerminals().size()))
        return;
    filterColumn(RecordChartData::kTerminalField, {m_data.topTerminals()[size_t(rank)].text});
    finishSelection();
}

void TRecordChartPanel::clearSelection()
{
    if (m_saved.empty())
        return;
    const std::vector<Saved> saved = std::move(m_saved);
    m_saved.clear();
    m_filtering = true;
    for (const Saved &s : saved)
        m_view->SetColumnFilter(s.column, s.filter);
    m_filtering = false;
    m_dirty = true;
    emit selectionChanged(false);
}

QImage TRecordChartPanel::picture() const
{
    QImage image(size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(kBackground);
    QPainter painter(&image);
    const_cast<TRecordChartPanel *>(this)->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool TRecordChartPanel::savePicture(const QString &fileName) const
{
    return picture().save(fileName, "PNG");
}

void TRecordChartPanel::savePictureAsked()
{
    // The picture is an export of the query result: the export right, as the export button asks.
    if (!CheckPopedom(QStringLiteral("004/001/002")))
        return;
    SaveDialogRequest request;
    request.filter = QStringLiteral("PNG 图片 (*.png)");
    request.defaultExtension = QStringLiteral(".png");
    request.fileName = QStringLiteral("操作记录图表.png");
    request.overwritePrompt = true;
    request.owner = this;
    const QString fileName = askSaveFileName(request).fileName;
    if (fileName.isEmpty())
        return;
    if (savePicture(fileName))
        ModuleState::messageBox(QStringLiteral("图片已保存。"), QStringLiteral("提示"), MB::OK | MB::ICONINFORMATION);
    else
        ModuleState::messageBox(QStringLiteral("图片（%1）保存失败").arg(fileName), QStringLiteral("提示"),
                                MB::OK | MB::ICONWARNING);
}

SheetSummary TRecordChartPanel::summary() const
{
    const RecordChartData data = RecordChartData::compute(m_view->DataSet(), m_first, m_last);
    SheetSummary summary;
    summary.sheetName = QStringLiteral("图表");
    if (data.records() == 0)
        return summary;
    SummaryTable time;
    const bool hourly = data.bucketSize() == RecordChartData::BucketSize::Hour;
    time.title = hourly ? QStringLiteral("每小时操作次数") : QStringLiteral("每天操作次数");
    time.labelCaption = hourly ? QStringLiteral("小时") : QStringLiteral("日期");
    time.series = data.types();
    time.stacked = true;
    for (int b = 0; b < data.bucketCount(); ++b) {
        time.labels << (hourly ? data.bucketStart(b).toString(QStringLiteral("yyyy-MM-dd HH:00"))
                               : data.bucketStart(b).toString(QStringLiteral("yyyy-MM-dd")));
        std::vector<int> row;
        for (int t = 0; t < data.types().size(); ++t)
            row.push_back(data.count(b, t));
        time.values.push_back(std::move(row));
    }
    summary.tables.push_back(std::move(time));
    const auto ranking = [&summary](const QString &title, const QString &caption,
                                    const std::vector<RecordChartData::Ranked> &ranked) {
        SummaryTable table;
        table.title = title;
        table.labelCaption = caption;
        table.series = {QStringLiteral("操作次数")};
        for (const auto &r : ranked) {
            table.labels << r.text;
            table.values.push_back({r.count});
        }
        summary.tables.push_back(std::move(table));
    };
    ranking(QStringLiteral("操作次数最多的操作用户"), QStringLiteral("操作用户"), data.topOperators());
    ranking(QStringLiteral("操作次数最多的操作终端"), QStringLiteral("操作终端"), data.topTerminals());
    return summary;
}
