/*
 * Shows three stored view settings in a modal dialog and writes them back when it closes. m_values
 * holds them in a fixed order: the mode, the stream of the multi view and the stream of the single
 * view. OnInitDialog fills it from defaults and the file and sets the controls; OnDestroy reads
 * the controls back. Accepting and rejecting both pass through done, so there is no way to leave
 * the dialog by Escape and discard a change.
 */
#include "periphery/SysSettingViewPane.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "periphery/SystemSetting.h"
#include "periphery/Texts.h"

namespace {
constexpr char kStreamBuiltin[] = "Stream %d";
}

CSysSettingViewPane::CSysSettingViewPane(QWidget* parent, const CVerbaloManager* texts, std::string path)
    : QDialog(parent),
      m_texts(texts),
      m_path(std::move(path)),
      m_group(new QGroupBox(this)),
      m_automatic(new QRadioButton(m_group)),
      m_manual(new QRadioButton(m_group)),
      m_modes(new QButtonGroup(this)),
      m_multiLabel(new QLabel(m_group)),
      m_singleLabel(new QLabel(m_group)),
      m_multi(new QComboBox(m_group)),
      m_single(new QComboBox(m_group)),
      m_exit(new QPushButton(this)) {
  setModal(true);
  m_group->setObjectName("control_1017");
  m_automatic->setObjectName("control_1011");
  m_manual->setObjectName("control_1012");
  m_single->setObjectName("control_1013");
  m_multi->setObjectName("control_1014");
  m_singleLabel->setObjectName("control_1015");
  m_multiLabel->setObjectName("control_1016");
  m_exit->setObjectName("control_1");
  // Language texts, never markup.
  m_multiLabel->setTextFormat(Qt::PlainText);
  m_singleLabel->setTextFormat(Qt::PlainText);
  // Both cleared is a state of its own (MODE -1), so the buttons are not exclusive by themselves.
  m_modes->setExclusive(false);
  m_modes->addButton(m_automatic, 0);
  m_modes->addButton(m_manual, 1);
  // The group does not clear the other button, so each handler sets both. Setting the clicked one
  // again matters too: without exclusivity a click on a checked button would clear it.
  connect(m_automatic, &QRadioButton::clicked, this, [this] {
    m_automatic->setChecked(true);
    m_manual->setChecked(false);
  });
  connect(m_manual, &QRadioButton::clicked, this, [this] {
    m_manual->setChecked(true);
    m_automatic->setChecked(false);
  });

  auto* grid = new QGridLayout(m_group);
  grid->addWidget(m_automatic, 0, 0, 1, 2);
  grid->addWidget(m_manual, 1, 0, 1, 2);
  grid->addWidget(m_multiLabel, 2, 0);
  grid->addWidget(m_multi, 2, 1);
  grid->addWidget(m_singleLabel, 3, 0);
  grid->addWidget(m_single, 3, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_group);
  layout->addWidget(m_exit, 0, Qt::AlignRight);
  m_exit->setDefault(true);
  connect(m_exit, &QPushButton::clicked, this, &QDialog::accept);

  OnInitDialog();
  // `activated` reports only choices made by the user. The handlers set each other's box with
  // setCurrentIndex, which does not fire it, so they cannot call each other in a loop.
  connect(m_multi, &QComboBox::activated, this, &CSysSettingViewPane::OnMultiViewChanged);
  connect(m_single, &QComboBox::activated, this, &CSysSettingViewPane::OnSingleViewChanged);
}

QString CSysSettingViewPane::Text(const char* key, bool caption) const {
  return QString::fromStdString(Periphery_Text(m_texts, key, caption));
}

QWidget* CSysSettingViewPane::Control(int id) const {
  return findChild<QWidget*>(QString("control_%1").arg(id));
}

void CSysSettingViewPane::OnInitDialog() {
  setWindowTitle(Text("MAINFRAME_TOOLBAR_SYSTEM_SETTINGS", true));
  m_group->setTitle(Text("SYS_SETTINGS_VIEW_RESOLUTIO"));
  m_automatic->setText(Text("SYS_SETTINGS_VIEW_AUTOMATIC"));
  m_manual->setText(Text("SYS_SETTINGS_VIEW_MANUAL"));
  m_multiLabel->setText(Text("SYS_SETTINGS_VIEW_MULTIPE_VIEW"));
  m_singleLabel->setText(Text("SYS_SETTINGS_VIEW_SINGLE_VIEW"));
  m_exit->setText(Text("DLG_EXIT"));
  // Index 0 stands for stream 1 and index 1 for stream 2; the index is what gets stored.
  for (int stream = 1; stream <= 2; ++stream) {
    std::string item = Periphery_FormattedText(m_texts, "STREAM_ID", VERBALO_FLAG_NONE, kStreamBuiltin, {stream});
    m_multi->addItem(QString::fromStdString(item));
    m_single->addItem(QString::fromStdString(item));
  }

  // Defaults go in first, so a value that the read leaves untouched keeps its default.
  for (int i = 0; i < kSystemSettingValueCount; ++i) m_values[i] = kSystemSettingDefaults[i];
  SystemSetting_Read(m_path, m_values);
  // A mode other than 0 or 1 leaves both buttons cleared and is saved as -1 unless the user picks
  // one.
  m_automatic->setChecked(m_values[0] == 0);
  m_manual->setChecked(m_values[0] == 1);
  // Values outside 0 and 1 select nothing: a stored 5 shows an empty box and is written back as -1
  // if no choice is made.
  m_multi->setCurrentIndex(m_values[1] >= 0 && m_values[1] < 2 ? m_values[1] : -1);
  m_single->setCurrentIndex(m_values[2] >= 0 && m_values[2] < 2 ? m_values[2] : -1);
}

// Keeps the two views on different streams: index 1 here sets the single view to 0, index 0 sets
// it to 1. OnSingleViewChanged does the same the other way round.
void CSysSettingViewPane::OnMultiViewChanged(int) {
  m_single->setCurrentIndex(m_multi->currentIndex() == 1 ? 0 : 1);
}

void CSysSettingViewPane::OnSingleViewChanged(int) {
  m_multi->setCurrentIndex(m_single->currentIndex() == 1 ? 0 : 1);
}

// m_written lets the settings be written once per dialog, even if done is called again.
void CSysSettingViewPane::OnDestroy() {
  if (m_written) return;
  m_written = true;
  m_values[0] = m_automatic->isChecked() ? 0 : m_manual->isChecked() ? 1 : -1;
  m_values[1] = m_multi->currentIndex();
  m_values[2] = m_single->currentIndex();
  // Updates the element when it is there and creates what is missing, file included.
  SystemSetting_Write(m_path, SYSTEMSETTING_UPDATE, m_values);
}

// Saves before the base class emits `finished`, so whoever reacts to that signal reads the file
// after the write.
void CSysSettingViewPane::done(int result) {
  OnDestroy();
  QDialog::done(result);
}
