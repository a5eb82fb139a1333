#include "host/LoginDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

LoginDialog::LoginDialog(const QList<OperatorInfo> &operators, QWidget *parent)
    : QDialog(parent), m_operators(operators)
{
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("景区票务管理系统 - 登录"));
    resize(360, 420);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("请选择操作员:"), this));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("LoginOperators"));
    for (const OperatorInfo &who : m_operators)
        m_list->addItem(QStringLiteral("%1  %2").arg(who.number, who.name));
    if (!m_operators.isEmpty())
        m_list->setCurrentRow(0);
    layout->addWidget(m_list, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("登录"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_operators.isEmpty());
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

OperatorInfo LoginDialog::chosen() const
{
    const int row = m_list->currentRow();
    return row >= 0 && row < m_operators.size() ? m_operators.at(row) : OperatorInfo{};
}
