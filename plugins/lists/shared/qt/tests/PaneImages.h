#pragma once

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QToolButton>

#include <map>
#include <string>
#include <vector>

#include "icons/OrlaIcons.h"
#include "toolbar/AdvMFCToolBar.h"

// What a list pane shows of the image set: each button with a tooltip text shows its own image
// and no text, greyed in its muted form while disabled, and the pane carries its own icon.
inline void ExpectPaneImages(QDockWidget* pane, const std::vector<std::string>& buttons, const char* paneImage) {
  const auto shown = [](const QIcon& icon, QIcon::Mode mode) {
    return icon.pixmap(QSize(24, 24), 1.0, mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  auto* bar = pane->findChild<CAdvMFCToolBar*>();
  ASSERT_NE(bar, nullptr);
  std::vector<std::string> seen;
  std::map<QByteArray, int> pictures;
  for (QAction* action : bar->actions()) {
    const int id = action->data().toInt();
    const CAdvMFCToolBar_ControlData* entry = bar->FindControlData(id);
    if (action->isSeparator() || entry == nullptr || entry->text.isEmpty()) continue;
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
    ASSERT_NE(button, nullptr) << id;
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << id;
    const QImage normal = shown(button->icon(), QIcon::Normal);
    ASSERT_FALSE(normal.isNull()) << id;
    const QByteArray bits(reinterpret_cast<const char*>(normal.constBits()), normal.sizeInBytes());
    EXPECT_TRUE(pictures.emplace(bits, id).second) << id << " repeats another button's image";
    EXPECT_NE(shown(button->icon(), QIcon::Disabled), normal) << id;
    // Which image: ours, when the desktop theme is not asked.
    const size_t i = seen.size();
    seen.push_back(i < buttons.size() && Icons_Render(buttons[i], QSize(24, 24)) == normal ? buttons[i] : "?");
  }
  EXPECT_EQ(seen, buttons);
  EXPECT_EQ(shown(pane->windowIcon(), QIcon::Normal), Icons_Render(paneImage, QSize(24, 24)));
}
