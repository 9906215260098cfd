/*
 * Drives CDeviceModifyDialog in its add, modify and information modes with a recording host and a
 * recording prompt in place of the real ones. A test opens a dialog, fills its fields, moves the
 * focus or presses Return, and then reads the dialog's result, its stored identity and account,
 * the recorded messages and the recorded host calls. Both recorders are shared state: the fixture
 * resets the host around each test, while a test that checks several dialogs in a row clears the
 * messages itself.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "PaneFixture.h"

namespace {

class DeviceDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    CRecordingHost::Get().Reset();
    // From here on the dialog's messages land in prompt.messages and no box waits for a click.
    Arbolin_SetPrompt(&prompt);
  }
  void TearDown() override {
    // The installed pointer refers to a member of this fixture, so it must be withdrawn before the
    // fixture is destroyed.
    Arbolin_SetPrompt(nullptr);
    CRecordingHost::Get().Reset();
  }
  // A dialog shown and active, so that the focus moves as the operator sees it.
  std::unique_ptr<CDeviceModifyDialog> Shown(int mode) {
    // HostIsInList() is the recording host's duplicate check; its answer comes from the host's
    // isInList flag.
    auto dialog = std::make_unique<CDeviceModifyDialog>(HostIsInList(), nullptr, mode);
    dialog->InitDialog();
    dialog->show();
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return dialog;
  }
  // Sets texts directly, without key events, so neither the focus nor the typing behaviour of the
  // fields is exercised.
  static void Fill(CDeviceModifyDialog& d, const QString& address, const QString& port, const QString& alias,
                   const QString& account, const QString& password) {
    d.Field(CDeviceModifyDialog::IDC_ADDRESS)->setText(address);
    d.Field(CDeviceModifyDialog::IDC_PORT)->setText(port);
    d.Field(CDeviceModifyDialog::IDC_ALIAS)->setText(alias);
    d.Field(CDeviceModifyDialog::IDC_ACCOUNT)->setText(account);
    d.Field(CDeviceModifyDialog::IDC_PASSWORD)->setText(password);
  }
  CRecordingPrompt prompt;
};

TEST_F(DeviceDialog, TitlesTextsAndLimits) {
  // Mode 4 is none of the three named modes and must leave the title empty.
  const std::pair<int, QString> titles[] = {{DEVICEDIALOG_MODE_ADD, "Add Device"},
                                            {DEVICEDIALOG_MODE_MODIFY, "Modify Device"},
                                            {DEVICEDIALOG_MODE_INFORMATION, "Device Information"},
                                            {4, ""}};
  for (const auto& [mode, title] : titles) {
    CDeviceModifyDialog dialog(nullptr, nullptr, mode);
    dialog.InitDialog();
    EXPECT_EQ(dialog.windowTitle(), title) << mode;
  }
  CDeviceModifyDialog dialog(nullptr, nullptr, DEVICEDIALOG_MODE_ADD);
  dialog.InitDialog();
  EXPECT_EQ(dialog.Field(CDeviceModifyDialog::IDC_ADDRESS)->maxLength(), 128);
  // Five digits still admit values such as 70000, so the length limit does not replace the range
  // check made on OK.
  EXPECT_EQ(dialog.Field(CDeviceModifyDialog::IDC_PORT)->maxLength(), 5);
  EXPECT_EQ(dialog.Field(CDeviceModifyDialog::IDC_ALIAS)->maxLength(), 128);
  EXPECT_EQ(dialog.Field(CDeviceModifyDialog::IDC_ACCOUNT)->maxLength(), 128);
  EXPECT_EQ(dialog.Field(CDeviceModifyDialog::IDC_PASSWORD)->maxLength(), 128);
  EXPECT_EQ(dialog.Field(CDeviceModifyDialog::IDC_PASSWORD)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.Button(CDeviceModifyDialog::IDC_OK)->text(), QStringLiteral("OK"));
  EXPECT_EQ(dialog.Button(CDeviceModifyDialog::IDC_CANCEL)->text(), QStringLiteral("Cancel"));
  EXPECT_TRUE(dialog.Field(CDeviceModifyDialog::IDC_ADDRESS)->text().isEmpty());
  // The port field takes digits only.
  QLineEdit* port = dialog.Field(CDeviceModifyDialog::IDC_PORT);
  QString text = QStringLiteral("8a0");
  int cursor = 0;
  // Invalid, not merely Intermediate: a line edit refuses a key whose result is Invalid, so the
  // letter cannot even be typed.
  EXPECT_EQ(port->validator()->validate(text, cursor), QValidator::Invalid);
}

TEST_F(DeviceDialog, EnterWalksTheFieldsThenChecks) {
  auto dialog = Shown(DEVICEDIALOG_MODE_ADD);
  Fill(*dialog, "10.0.0.1", "6000", "Front", "admin", "pw");
  dialog->Field(CDeviceModifyDialog::IDC_ADDRESS)->setFocus();
  // The loop counts through the control ids, so IDC_PORT to IDC_PASSWORD must be consecutive and
  // in the order in which Return moves the focus.
  for (int next = CDeviceModifyDialog::IDC_PORT; next <= CDeviceModifyDialog::IDC_PASSWORD; ++next) {
    // The key goes to whichever widget holds the focus, so each round starts where the previous
    // one ended.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), dialog->Field(next)) << next;
    EXPECT_TRUE(dialog->isVisible());
  }
  EXPECT_EQ(CRecordingHost::Get().Count("Device_IsInList"), 0u);  // nothing checked on the way
  // The focus is now on the password, the last field, where Return acts as OK.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->m_identity.m_address, "10.0.0.1");
  EXPECT_EQ(dialog->m_identity.m_port, 6000);
  EXPECT_EQ(dialog->m_account.m_password, "pw");
  EXPECT_EQ(CRecordingHost::Get().Count("Device_IsInList"), 1u);
}

TEST_F(DeviceDialog, LeavingTheAddressFillsAnEmptyAlias) {
  auto dialog = Shown(DEVICEDIALOG_MODE_ADD);
  QLineEdit* address = dialog->Field(CDeviceModifyDialog::IDC_ADDRESS);
  QLineEdit* alias = dialog->Field(CDeviceModifyDialog::IDC_ALIAS);
  address->setFocus();
  // Typed as keys, not set with setText, so the field sees the same edits as with an operator.
  QTest::keyClicks(address, QStringLiteral("10.0.0.7"));
  dialog->Field(CDeviceModifyDialog::IDC_PORT)->setFocus();
  EXPECT_EQ(alias->text(), QStringLiteral("10.0.0.7"));
  // The copy is selected as a whole, so that typing over it replaces it.
  EXPECT_EQ(alias->selectedText(), QStringLiteral("10.0.0.7"));
  // An alias already typed stays.
  alias->setText(QStringLiteral("Mine"));
  address->setFocus();
  // Leaves the address a second time with an alias present; the copy must happen only for an empty
  // alias.
  dialog->Field(CDeviceModifyDialog::IDC_PORT)->setFocus();
  EXPECT_EQ(alias->text(), QStringLiteral("Mine"));
  // Cleared afterwards: stored as the address, the field stays empty.
  alias->clear();
  // Fill moves no focus, so emptying the alias here does not start another copy. The port is "0":
  // not empty, hence accepted, and stored as the number 0.
  Fill(*dialog, "10.0.0.7", "0", "", "admin", "");
  dialog->Button(CDeviceModifyDialog::IDC_OK)->setFocus();
  dialog->OnOK();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->m_identity.m_alias, "10.0.0.7");
  EXPECT_EQ(dialog->m_identity.m_port, 0);  // 0 passes the empty check
  // The address replaces the empty alias only in the stored identity; the visible field is not
  // written back.
  EXPECT_TRUE(alias->text().isEmpty());
}

// The operator types the address, then clicks into the alias field (the click places the
// cursor and drops the selection) or tabs to it, and types an alias of their own.
TEST_F(DeviceDialog, TheFirstKeyTypedIntoACopiedAliasReplacesItHoweverTheFieldGotTheFocus) {
  for (const bool byMouse : {true, false}) {
    SCOPED_TRACE(byMouse ? "click" : "tab");
    auto dialog = Shown(DEVICEDIALOG_MODE_ADD);
    QLineEdit* address = dialog->Field(CDeviceModifyDialog::IDC_ADDRESS);
    QLineEdit* alias = dialog->Field(CDeviceModifyDialog::IDC_ALIAS);
    address->setFocus();
    QTest::keyClicks(address, QStringLiteral("127.0.0.1"));
    if (byMouse) {
      // Clicks four pixels inside the right edge at mid-height, which places the cursor and clears
      // the selection. Replacing the copy therefore cannot rest on the selection alone.
      QTest::mouseClick(alias, Qt::LeftButton, Qt::NoModifier, QPoint(alias->width() - 4, alias->height() / 2));
    } else {
      QTest::keyClick(address, Qt::Key_Tab);  // to the port
      QTest::keyClick(dialog->Field(CDeviceModifyDialog::IDC_PORT), Qt::Key_Tab);
    }
    // Without the focus and the copied address, the typing below would prove nothing, so the test
    // stops here if either is absent.
    ASSERT_TRUE(alias->hasFocus());
    ASSERT_EQ(alias->text(), QStringLiteral("127.0.0.1"));
    QTest::keyClicks(alias, QStringLiteral("Lobby"));
    EXPECT_EQ(alias->text(), QStringLiteral("Lobby"));
  }
  // Keys that edit the copy keep it: the operator may mean to change the address they see.
  auto dialog = Shown(DEVICEDIALOG_MODE_ADD);
  QLineEdit* address = dialog->Field(CDeviceModifyDialog::IDC_ADDRESS);
  QLineEdit* alias = dialog->Field(CDeviceModifyDialog::IDC_ALIAS);
  address->setFocus();
  QTest::keyClicks(address, QStringLiteral("10.0.0.7"));
  QTest::mouseClick(alias, Qt::LeftButton, Qt::NoModifier, QPoint(alias->width() - 4, alias->height() / 2));
  QTest::keyClick(alias, Qt::Key_End);
  QTest::keyClicks(alias, QStringLiteral(" hall"));
  EXPECT_EQ(alias->text(), QStringLiteral("10.0.0.7 hall"));
}

TEST_F(DeviceDialog, EveryDialogIsWideEnoughForItsTitle) {
  for (int mode : {DEVICEDIALOG_MODE_ADD, DEVICEDIALOG_MODE_MODIFY, DEVICEDIALOG_MODE_INFORMATION}) {
    auto dialog = Shown(mode);
    const int title = QFontMetrics(dialog->font()).horizontalAdvance(dialog->windowTitle());
    // An empty title would have width 0 and make the next check nearly meaningless.
    EXPECT_GT(title, 0) << mode;
    // The 100 pixels on top of the text leave space for what else a title bar holds.
    EXPECT_GE(dialog->width(), title + 100) << mode;
  }
}

TEST_F(DeviceDialog, RefusesEmptyFieldsAndPortsAbove65535) {
  // One refused input: the three texts typed, the message expected and the id of the field that
  // must receive the focus.
  struct Case {
    QString address, port, account;
    QString message;
    int focus;
  };
  // Each row has a single fault, so the message can only come from that field. 65536 is the first
  // value above the limit, and 70000 lies further out but still fits into five digits. Alias and
  // password are left empty throughout, and no row expects a complaint about them.
  const Case cases[] = {
      {"", "6000", "admin", "[Address]\nThis field must not be empty.", CDeviceModifyDialog::IDC_ADDRESS},
      {"10.0.0.1", "", "admin", "[Port]\nThis field must not be empty.", CDeviceModifyDialog::IDC_PORT},
      {"10.0.0.1", "70000", "admin", "[Port]\nThe port must be a number from 0 to 65535.",
       CDeviceModifyDialog::IDC_PORT},
      {"10.0.0.1", "65536", "admin", "[Port]\nThe port must be a number from 0 to 65535.",
       CDeviceModifyDialog::IDC_PORT},
      {"10.0.0.1", "6000", "", "[Account]\nThis field must not be empty.", CDeviceModifyDialog::IDC_ACCOUNT},
  };
  for (const Case& c : cases) {
    auto dialog = Shown(DEVICEDIALOG_MODE_ADD);
    // The prompt lives as long as the test, so the previous row's message must go before this
    // row's count is taken.
    prompt.messages.clear();
    Fill(*dialog, c.address, c.port, "", c.account, "");
    // The focus is put on the button first, so the focus check below passes only if OnOK itself
    // moved it to the faulty field.
    dialog->Button(CDeviceModifyDialog::IDC_OK)->setFocus();
    dialog->OnOK();
    // An ASSERT, because the lines below index messages[0].
    ASSERT_EQ(prompt.messages.size(), 1u) << c.message.toStdString();
    EXPECT_EQ(prompt.messages[0].text, c.message);
    EXPECT_EQ(prompt.messages[0].caption, QStringLiteral("Add Device"));
    EXPECT_EQ(prompt.messages[0].style, PROMPT_STYLE_FAILURE);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(QApplication::focusWidget(), dialog->Field(c.focus));
    EXPECT_TRUE(dialog->m_identity.m_address.empty());  // nothing stored
  }
  // 65535 itself is a port.
  auto dialog = Shown(DEVICEDIALOG_MODE_ADD);
  Fill(*dialog, "10.0.0.1", "65535", "", "admin", "");
  dialog->Button(CDeviceModifyDialog::IDC_OK)->setFocus();
  dialog->OnOK();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->m_identity.m_port, 65535);
}

TEST_F(DeviceDialog, DuplicateRefusedInAddModeOnly) {
  // The host now answers "already in the list" to every query, whatever the address.
  CRecordingHost::Get().isInList = true;
  auto add = Shown(DEVICEDIALOG_MODE_ADD);
  Fill(*add, "10.0.0.1", "6000", "", "admin", "");
  add->Button(CDeviceModifyDialog::IDC_OK)->setFocus();
  add->OnOK();
  EXPECT_NE(add->result(), QDialog::Accepted);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].text, QStringLiteral("A device with this address and port is already in the list."));
  // Of returns copies, so asks stays valid after the calls are cleared below.
  const auto asks = CRecordingHost::Get().Of("Device_IsInList");
  ASSERT_EQ(asks.size(), 1u);
  // Integers and texts are recorded in separate lists: the ints are the id and then the port. A
  // device being added has no id yet, and -1 is passed for it.
  EXPECT_EQ(asks[0].ints, (std::vector<long long>{-1, 6000}));
  EXPECT_EQ(asks[0].texts[0], u"10.0.0.1");

  CRecordingHost::Get().calls.clear();
  prompt.messages.clear();
  // Built by hand because Shown() runs InitDialog at once, before the identity and the account
  // could be set. isInList is still true, so a duplicate query in this mode would show up as a
  // refusal.
  auto modify = std::make_unique<CDeviceModifyDialog>(HostIsInList(), nullptr, DEVICEDIALOG_MODE_MODIFY);
  modify->m_identity = CDeviceIdentity("10.0.0.1", 6000, "Front", 3);
  modify->m_account = CDeviceAccount("admin", "");
  modify->InitDialog();
  modify->OnOK();
  EXPECT_EQ(modify->result(), QDialog::Accepted);
  EXPECT_EQ(CRecordingHost::Get().Count("Device_IsInList"), 0u);
  EXPECT_TRUE(prompt.messages.empty());
  // The id has no field in the dialog and must come through OK unchanged.
  EXPECT_EQ(modify->m_identity.m_id, 3);
  // Address and port are locked here, while the password remains editable.
  EXPECT_FALSE(modify->Field(CDeviceModifyDialog::IDC_ADDRESS)->isEnabled());
  EXPECT_FALSE(modify->Field(CDeviceModifyDialog::IDC_PORT)->isEnabled());
  EXPECT_TRUE(modify->Field(CDeviceModifyDialog::IDC_PASSWORD)->isEnabled());
}

TEST_F(DeviceDialog, InformationChecksTheSameRules) {
  CDeviceModifyDialog info(nullptr, nullptr, DEVICEDIALOG_MODE_INFORMATION);
  info.m_identity = CDeviceIdentity("10.0.0.1", 6000, "Front", 3);
  info.InitDialog();
  EXPECT_FALSE(info.Field(CDeviceModifyDialog::IDC_ALIAS)->isEnabled());
  // The identity fills address and port, but no account was set, so the account is the first field
  // to fail. OnOK applies its checks even though the fields are disabled.
  info.OnOK();
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].text, QStringLiteral("[Account]\nThis field must not be empty."));
}

}  // namespace
