// Every text that comes from a recorder, a file or a language file reaches a widget as text:
// markup in it is shown, not run. An image of /dev/zero would make rich text read until the
// memory is gone, so each test below would crash if the text were taken as markup.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>
#include <pugixml.hpp>

#include "PTZPane.h"
#include "arbolin/DeviceModifyDialog.h"
#include "lists/qt/ListRowModel.h"
#include "periphery/PakrelPane.h"
#include "periphery/SysSettingViewPane.h"
#include "toolbar/AdvMFCToolBar.h"
#include "verbalo/VerbaloManager.h"

namespace {

const char* const kHostile = "<img src=\"/dev/zero\"><b>BOLD</b><font color=red size=7>RED</font>";

// A language file of the deliverable with every text replaced by the hostile one.
std::unique_ptr<CVerbaloManager> HostileLanguage(const char* deliverable) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file((std::string(ORLA_LANGUAGE_SOURCE) + "/" + deliverable).c_str())) << deliverable;
  int replaced = 0;
  for (pugi::xml_node text : doc.child("LANGUAGE").children("TEXT")) {
    text.text().set(kHostile);
    ++replaced;
  }
  EXPECT_GT(replaced, 0) << deliverable;
  struct Writer : pugi::xml_writer {
    std::string bytes;
    void write(const void* data, size_t size) override { bytes.append(static_cast<const char*>(data), size); }
  } writer;
  doc.save(writer);
  auto texts = std::make_unique<CVerbaloManager>();
  EXPECT_NE(texts->OpenXmlBuffer(writer.bytes.data(), writer.bytes.size()), 0);
  return texts;
}

// What hovering over `widget` at `pos` shows: the help event the pointer's rest sends.
QString HoverTooltip(QWidget* widget, QPoint pos) {
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
  QApplication::sendEvent(widget, &help);
  const QString shown = QToolTip::text();
  // Paint the tip as the operator would see it.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) (void)top->grab();
  }
  QToolTip::hideText();
  return shown;
}

// The tooltip shows the hostile text itself: its markup escaped, never taken as tags.
void ExpectShownAsText(const QString& tip) {
  EXPECT_FALSE(tip.contains(QLatin1String("<img"))) << tip.toStdString();
  EXPECT_FALSE(tip.contains(QLatin1String("<b>"))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QLatin1String("&lt;img src=\"/dev/zero\"&gt;"))) << tip.toStdString();
}

void ExpectLabelsPlain(QWidget* root) {
  const QList<QLabel*> labels = root->findChildren<QLabel*>();
  EXPECT_FALSE(labels.isEmpty());
  for (QLabel* label : labels) {
    if (label->text().isEmpty()) continue;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
  (void)root->grab();  // draws every label
}

class OneCellSource : public IListRowSource {
 public:
  explicit OneCellSource(std::string text) : m_text(std::move(text)) {}
  std::string CellText(int64_t, int) const override { return m_text; }
  CListRowWindow TakeUpdate() override {
    CListRowWindow w;
    w.next = 1;
    w.first = 0;
    return w;
  }

 private:
  std::string m_text;
};

TEST(PlainText, AListCellsTooltipShowsARecordersMarkupAsText) {
  OneCellSource source(kHostile);
  CListRowModel model(source, {"Memo"});
  model.ApplyUpdate();
  ASSERT_EQ(model.rowCount(), 1);
  QTableView view;
  view.setModel(&model);
  view.resize(400, 200);
  view.show();
  const QRect cell = view.visualRect(model.index(0, 0));
  ASSERT_TRUE(cell.isValid());
  ExpectShownAsText(HoverTooltip(view.viewport(), cell.center()));
  (void)view.grab();

  // A text without markup is shown as it stands.
  OneCellSource plain("Video loss 3 < 4");
  CListRowModel plainModel(plain, {"Memo"});
  plainModel.ApplyUpdate();
  EXPECT_EQ(plainModel.data(plainModel.index(0, 0), Qt::ToolTipRole).toString(), "Video loss 3 < 4");
}

TEST(PlainText, AToolbarButtonsTooltipShowsALanguageFilesMarkupAsText) {
  CAdvMFCToolBar bar;
  QAction* action = bar.AddCommandButton(32831, QIcon(), "x");
  bar.AddControlData(32831, 1, QString::fromUtf8("<img src=\"/dev/zero\"><b>go</b>"));
  bar.ApplyQueuedControls();
  bar.show();
  QWidget* button = bar.widgetForAction(action);
  ASSERT_NE(button, nullptr);
  const QString tip = HoverTooltip(button, button->rect().center());
  EXPECT_FALSE(tip.contains(QLatin1String("<img"))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QLatin1String("&lt;b&gt;go&lt;/b&gt;"))) << tip.toStdString();
  (void)bar.grab();
}

TEST(PlainText, SettingsDialogsShowALanguageFilesMarkupAsText) {
  auto texts = HostileLanguage("OrlaMica.xml");
  {
    CSysSettingViewPane pane(nullptr, texts.get(), "/nonexistent/SystemSetting.xml");
    pane.show();
    ExpectLabelsPlain(&pane);
  }
  {
    CPakrelPane pane(nullptr, texts.get());
    pane.show();
    ExpectLabelsPlain(&pane);
  }
}

TEST(PlainText, ThePtzPanesLabelsAndButtonTooltipsShowALanguageFilesMarkupAsText) {
  auto texts = HostileLanguage("Mosavel.xml");
  CPTZPane pane(nullptr, nullptr, texts.get(), CPTZCamera{}, CPTZCallbacks{});
  pane.show();
  ExpectLabelsPlain(&pane);
  // The image buttons' tooltips carry their former texts: never markup either.
  int tips = 0;
  for (QAbstractButton* button : pane.findChildren<QAbstractButton*>()) {
    if (button->toolTip().isEmpty()) continue;
    ++tips;
    EXPECT_FALSE(HoverTooltip(button, button->rect().center()).contains(QLatin1String("<img")));
  }
  EXPECT_GT(tips, 0);
}

TEST(PlainText, TheDeviceDialogsFieldLabelsShowMarkupAsText) {
  CDeviceModifyDialog dialog(nullptr, nullptr, 0);
  const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
  ASSERT_FALSE(labels.isEmpty());
  for (QLabel* label : labels) label->setText(kHostile);  // what a hostile language file gives
  dialog.show();
  ExpectLabelsPlain(&dialog);
}

}  // namespace
