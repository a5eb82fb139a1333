// The connection dialog's labels: each shortcut reaches the field it names.
#include "host/ConnectionDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

// Builds the dialog from a connection string and looks up each listed field by object name, then
// searches the dialog's labels for one with exactly that text, ampersand included, whose buddy is
// the field, since Qt moves the focus to the buddy on a label's shortcut.
TEST(ConnectionDialog, EveryLabelShortcutHasItsField)
{
    ConnectionDialog dialog(QStringLiteral("Provider=SQLOLEDB.1;Data Source=127.0.0.1;Initial Catalog=Scenic"));
    const struct
    {
        const char *label;
        const char *field;
    } cases[] = {
        {"服务器(&S):", "ConnServer"},
        {"用户名(&U):", "ConnServerUser"},
        {"密码(&P):", "ConnServerPassword"},
        {"数据库(&D):", "ConnDatabase"},
        {"数据源名称(&N):", "ConnDsn"},
        {"数据库文件(&F):", "ConnFile"},
    };
    const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QWidget *field = dialog.findChild<QWidget *>(QLatin1String(c.field));
        // Stops here on a missing field, as a null pointer would match a label that has no buddy.
        ASSERT_NE(field, nullptr);
        const auto found = std::find_if(labels.begin(), labels.end(), [&](QLabel *l) {
            return l->text() == QString::fromUtf8(c.label) && l->buddy() == field;
        });
        EXPECT_NE(found, labels.end()) << "no label of that text has the field as its buddy";
    }
}
