#include "arbolin/DeviceModifyDialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <string>

#include "arbolin/Prompt.h"

namespace {

// Same order as m_labels and m_fields: index 0 is the address, 4 the password. The loops and the
// literal indices below depend on it.
constexpr const char* kFieldKeys[5] = {"Dialog_Device_Address", "Dialog_Device_Port", "Dialog_Device_Alias",
                                       "Dialog_Device_Account", "Dialog_Device_Password"};

// The port as a number 0..65535; false for anything else (too large, not digits).
bool ParsePort(const QString& text, int* port) {
  // toUInt also fails on an empty string. "65535" passes, "65536" parses but is refused by the
  // range check, and "0" is accepted; on failure *port keeps its old value.
  bool ok = false;
  const uint value = text.toUInt(&ok, 10);
  if (!ok || value > 65535) return false;
  *port = static_cast<int>(value);
  return true;
}

}  // namespace

CDeviceModifyDialog::CDeviceModifyDialog(PFN_Device_IsInList isInList, QWidget* parent, int mode)
    : QDialog(parent), m_isInList(isInList), m_mode(mode) {
  setModal(true);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* grid = new QGridLayout(this);
  for (int i = 0; i < 5; ++i) {
    m_labels[i] = new QLabel(this);
    m_labels[i]->setTextFormat(Qt::PlainText);  // language texts, never markup
    m_fields[i] = new QLineEdit(this);
    m_fields[i]->setObjectName(QStringLiteral("field%1").arg(IDC_ADDRESS + i));
    grid->addWidget(m_labels[i], i, 0);
    grid->addWidget(m_fields[i], i, 1);
  }
  m_fields[1]->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
  m_fields[4]->setEchoMode(QLineEdit::Password);
  m_fields[0]->installEventFilter(this);
  m_fields[2]->installEventFilter(this);

  m_ok = new QPushButton(this);
  m_cancel = new QPushButton(this);
  m_ok->setDefault(true);
  m_cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(m_ok);
  buttons->addWidget(m_cancel);
  buttons->addStretch();
  grid->addLayout(buttons, 5, 0, 1, 2);
  connect(m_ok, &QPushButton::clicked, this, &CDeviceModifyDialog::OnOK);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

CDeviceModifyDialog::~CDeviceModifyDialog() = default;

// Maps a control ID to its field by its distance from IDC_ADDRESS, so the five IDs have to be
// consecutive. Other IDs give null.
QLineEdit* CDeviceModifyDialog::Field(int id) const {
  return id >= IDC_ADDRESS && id <= IDC_PASSWORD ? m_fields[id - IDC_ADDRESS] : nullptr;
}

QPushButton* CDeviceModifyDialog::Button(int id) const {
  return id == IDC_OK ? m_ok : id == IDC_CANCEL ? m_cancel : nullptr;
}

void CDeviceModifyDialog::InitDialog() {
  const char* title = m_mode == DEVICEDIALOG_MODE_ADD           ? "Dialog_Device_Add"
                      : m_mode == DEVICEDIALOG_MODE_MODIFY      ? "Dialog_Device_Modify"
                      : m_mode == DEVICEDIALOG_MODE_INFORMATION ? "Dialog_Device_Infomation"
                                                                : nullptr;
  setWindowTitle(title ? m_texts.Text(title) : QString());
  // Wide enough for its whole title beside the window buttons of the title bar.
  constexpr int kTitleBarExtra = 140;
  setMinimumWidth(std::max(minimumWidth(), QFontMetrics(font()).horizontalAdvance(windowTitle()) + kTitleBarExtra));
  m_ok->setText(m_texts.Text("Dialog_OK"));
  m_cancel->setText(m_texts.Text("Dialog_Cancel"));
  for (int i = 0; i < 5; ++i) m_labels[i]->setText(m_texts.Text(kFieldKeys[i]));
  m_fields[0]->setMaxLength(kAddressMaxChars);
  m_fields[1]->setMaxLength(kPortMaxChars);
  for (int i = 2; i < 5; ++i) m_fields[i]->setMaxLength(kTextMaxChars);
  if (m_mode == DEVICEDIALOG_MODE_ADD) return;

  if (m_mode == DEVICEDIALOG_MODE_INFORMATION) {
    m_cancel->hide();
    for (int i = 2; i < 5; ++i) m_fields[i]->setEnabled(false);
  }
  if (m_mode == DEVICEDIALOG_MODE_MODIFY || m_mode == DEVICEDIALOG_MODE_INFORMATION) {
    m_fields[0]->setEnabled(false);
    m_fields[1]->setEnabled(false);
    m_fields[0]->setText(QString::fromStdString(m_identity.m_address));
    m_fields[1]->setText(QString::number(m_identity.m_port));
    m_fields[2]->setText(QString::fromStdString(m_identity.m_alias));
    m_fields[3]->setText(QString::fromStdString(m_account.m_account));
    // Never a stored password: empty keeps it in modify mode, and information shows none.
    m_fields[4]->clear();
  }
}

QString CDeviceModifyDialog::EmptyMessage(const char* fieldKey) const {
  return QStringLiteral("[") + m_texts.Text(fieldKey) + QStringLiteral("]\n") +
         m_texts.Text("Dialog_Device_Msg_ContextEmpty");
}

void CDeviceModifyDialog::Refuse(const QString& text, QLineEdit* focus) {
  Arbolin_GetPrompt().ShowMessage(this, text, windowTitle(), PROMPT_STYLE_FAILURE);
  if (focus != nullptr) focus->setFocus();
}

void CDeviceModifyDialog::OnOK() {
  // Enter walks through the fields; from the password field or the OK button the checks run.
  QWidget* focus = focusWidget();
  // Enter in a line edit clicks the default button without moving the focus, so focusWidget()
  // still names the field. Enter in the port field, index 1, moves to the alias and ends here
  // without checking anything.
  for (int i = 0; i < 4; ++i) {
    if (focus == m_fields[i]) {
      m_fields[i + 1]->setFocus();
      return;
    }
  }

  const QString address = m_fields[0]->text();
  const QString portText = m_fields[1]->text();
  QString alias = m_fields[2]->text();
  const QString account = m_fields[3]->text();
  const QString password = m_fields[4]->text();

  if (address.isEmpty()) return Refuse(EmptyMessage("Dialog_Device_Address"), m_fields[0]);
  if (portText.isEmpty()) return Refuse(EmptyMessage("Dialog_Device_Port"), m_fields[1]);
  int port = 0;
  if (!ParsePort(portText, &port)) {
    return Refuse(QStringLiteral("[") + m_texts.Text("Dialog_Device_Port") + QStringLiteral("]\n") +
                      m_texts.Text("Dialog_Device_Msg_PortRange"),
                  m_fields[1]);
  }
  if (alias.isEmpty()) alias = address;  // the field itself stays empty
  if (account.isEmpty()) return Refuse(EmptyMessage("Dialog_Device_Account"), m_fields[3]);

  // Asked last, once address and port are known to be valid. wideAddress is a named variable so
  // that its buffer outlives the call, and the null focus leaves the cursor where it was.
  if (m_mode == DEVICEDIALOG_MODE_ADD && m_isInList != nullptr) {
    const std::u16string wideAddress = address.toStdU16String();
    if (m_isInList(-1, wideAddress.c_str(), port)) return Refuse(m_texts.Text("Device_Msg_Device_Exist"), nullptr);
  }

  m_identity.m_address = address.toStdString();
  m_identity.m_port = port;
  m_identity.m_alias = alias.toStdString();
  m_account.m_account = account.toStdString();
  m_account.m_password = password.toStdString();
  accept();
}

void CDeviceModifyDialog::OnAddressKillFocus() {
  if (m_fields[0]->text().isEmpty() || !m_fields[2]->text().isEmpty()) return;
  m_fields[2]->setText(m_fields[0]->text());
  m_fields[2]->selectAll();
  m_aliasCopied = true;
}

bool CDeviceModifyDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_fields[0] && event->type() == QEvent::FocusOut) OnAddressKillFocus();
  if (watched == m_fields[2] && event->type() == QEvent::KeyPress && m_aliasCopied) {
    // Any key ends the copy's special standing; one that types text replaces the copy.
    m_aliasCopied = false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!key->text().isEmpty() && key->text().at(0).isPrint() && m_fields[2]->text() == m_fields[0]->text()) {
      m_fields[2]->selectAll();
    }
  }
  return QDialog::eventFilter(watched, event);
}
