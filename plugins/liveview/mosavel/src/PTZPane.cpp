/*
 * Builds a small dialog from a table of controls and turns presses, drags and clicks on them into
 * host PTZ callbacks for one camera. The constructor lays out the controls, then reads presets and
 * the capability mask, which decides what is enabled. Held buttons arrive through the event
 * filter, single clicks through the clicked signal, and lens sliders through their own move and
 * release paths. All of them share one flag that says a motion is running; release, focus loss,
 * hiding, deactivation, retargeting and destruction consult it so that the camera is told to stop.
 * The manager at the end owns the dialog's lifetime on behalf of a view.
 */
#include "PTZPane.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTextDocument>

#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "disk/Quillet.h"
#include "foundation/Text.h"
#include "foundation/qt/PostTarget.h"
#include "icons/OrlaIcons.h"
#include "verbalo/VerbaloManager.h"

namespace {

constexpr int kCapabilityKind = 13;
constexpr float kLensSpeed = 100.0f;

// One row of the layout. The id must be unique, because it becomes the object name by which the
// widget is found again; the key wins when a glyph is given too.
struct ControlSpec {
  int id;
  enum Kind { Button, Slider, Label, List } kind;
  int x, y, w, h;  // dialog units
  const char* key;     // language key, or null
  const char16_t* glyph;  // fixed text, or null
};

// Build() creates the widgets in this order, and ApplyCapabilities() walks the same table, so a
// new row is gated automatically once CapabilityBitOf() knows its id.
const ControlSpec kControls[] = {
    {IDC_PTZ_UP_LEFT, ControlSpec::Button, 67, 7, 27, 25, nullptr, u"\u250C"},
    {IDC_PTZ_UP, ControlSpec::Button, 95, 7, 27, 25, nullptr, u"\u2191"},
    {IDC_PTZ_UP_RIGHT, ControlSpec::Button, 123, 7, 27, 25, nullptr, u"\u2510"},
    {IDC_PTZ_LEFT, ControlSpec::Button, 67, 32, 27, 25, nullptr, u"\u2190"},
    {IDC_PTZ_HOME, ControlSpec::Button, 95, 32, 27, 25, "PTZ_PANE_TEXT_HOME_POSITION", nullptr},
    {IDC_PTZ_RIGHT, ControlSpec::Button, 123, 32, 27, 25, nullptr, u"\u2192"},
    {IDC_PTZ_DOWN_LEFT, ControlSpec::Button, 67, 57, 27, 25, nullptr, u"\u2514"},
    {IDC_PTZ_DOWN, ControlSpec::Button, 95, 57, 27, 25, nullptr, u"\u2193"},
    {IDC_PTZ_DOWN_RIGHT, ControlSpec::Button, 123, 57, 27, 25, nullptr, u"\u2518"},
    {IDC_PTZ_SPEED, ControlSpec::Slider, 48, 90, 120, 15, nullptr, nullptr},
    {IDC_PTZ_ZOOM_LABEL, ControlSpec::Label, 29, 120, 100, 8, "PTZ_PANE_TEXT_ZOOM", nullptr},
    {IDC_PTZ_ZOOM_OUT, ControlSpec::Button, 7, 130, 17, 15, nullptr, u"-"},
    {IDC_PTZ_ZOOM_IN, ControlSpec::Button, 143, 130, 17, 15, nullptr, u"+"},
    {IDC_PTZ_ZOOM_SLIDER, ControlSpec::Slider, 24, 130, 120, 15, nullptr, nullptr},
    {IDC_PTZ_ZOOM_RESET, ControlSpec::Button, 162, 130, 50, 15, "PTZ_PANE_TEXT_ZOOM_RESET", nullptr},
    {IDC_PTZ_FOCUS_LABEL, ControlSpec::Label, 29, 150, 100, 8, "PTZ_PANE_TEXT_FOCUS", nullptr},
    {IDC_PTZ_FOCUS_NEAR, ControlSpec::Button, 7, 160, 17, 15, nullptr, u"-"},
    {IDC_PTZ_FOCUS_FAR, ControlSpec::Button, 143, 160, 17, 15, nullptr, u"+"},
    {IDC_PTZ_FOCUS_SLIDER, ControlSpec::Slider, 24, 160, 120, 15, nullptr, nullptr},
    {IDC_PTZ_FOCUS_AUTO, ControlSpec::Button, 162, 160, 50, 14, "PTZ_PANE_TEXT_FOCUS_AUTO", nullptr},
    {IDC_PTZ_IRIS_LABEL, ControlSpec::Label, 29, 180, 100, 8, "PTZ_PANE_TEXT_IRIS", nullptr},
    {IDC_PTZ_IRIS_CLOSE, ControlSpec::Button, 7, 190, 17, 15, nullptr, u"-"},
    {IDC_PTZ_IRIS_OPEN, ControlSpec::Button, 143, 190, 17, 15, nullptr, u"+"},
    {IDC_PTZ_IRIS_SLIDER, ControlSpec::Slider, 24, 190, 120, 15, nullptr, nullptr},
    {IDC_PTZ_IRIS_AUTO, ControlSpec::Button, 162, 190, 50, 14, "PTZ_PANE_TEXT_IRIS_AUTO", nullptr},
    {IDC_PTZ_PRESET_LABEL, ControlSpec::Label, 12, 215, 100, 8, "PTZ_PANE_TEXT_PRESET", nullptr},
    {IDC_PTZ_PRESETS, ControlSpec::List, 12, 226, 100, 14, nullptr, nullptr},
    {IDC_PTZ_PRESET_GO, ControlSpec::Button, 120, 225, 45, 14, "PTZ_PANE_TEXT_PRESET_GO", nullptr},
    {IDC_PTZ_PRESET_SET, ControlSpec::Button, 167, 225, 45, 14, "PTZ_PANE_TEXT_PRESET_SET", nullptr},
};

// Lens command and "+" direction of the lens buttons and sliders.
struct LensControl {
  int id;
  int command;
  int direction;  // -1: a slider
};
// The command numbers 4, 6 and 8 equal the capability bits of the same controls in
// CapabilityBitOf(). Direction -1 keeps sliders out of the press and release path, and
// TrackSlider() accepts only those rows.
const LensControl kLens[] = {
    {IDC_PTZ_ZOOM_OUT, 4, 0},     {IDC_PTZ_ZOOM_IN, 4, 1},     {IDC_PTZ_FOCUS_NEAR, 6, 0},
    {IDC_PTZ_FOCUS_FAR, 6, 1},    {IDC_PTZ_IRIS_CLOSE, 8, 0},  {IDC_PTZ_IRIS_OPEN, 8, 1},
    {IDC_PTZ_ZOOM_SLIDER, 4, -1}, {IDC_PTZ_FOCUS_SLIDER, 6, -1}, {IDC_PTZ_IRIS_SLIDER, 8, -1},
};

const LensControl* LensOf(int id) {
  for (const LensControl& l : kLens) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

// Capability bit of each control group.
int CapabilityBitOf(int id) {
  // Bit 0 is the general gate, so 0 can double here as "no bit of its own". An id missing from
  // this switch is enabled whenever the gate is open.
  switch (id) {
    case IDC_PTZ_UP_LEFT: case IDC_PTZ_UP: case IDC_PTZ_UP_RIGHT: case IDC_PTZ_LEFT: case IDC_PTZ_RIGHT:
    case IDC_PTZ_DOWN_LEFT: case IDC_PTZ_DOWN: case IDC_PTZ_DOWN_RIGHT: case IDC_PTZ_SPEED:
      return 2;
    case IDC_PTZ_HOME: return 3;
    case IDC_PTZ_ZOOM_SLIDER: case IDC_PTZ_ZOOM_OUT: case IDC_PTZ_ZOOM_IN: return 4;
    case IDC_PTZ_ZOOM_RESET: return 5;
    case IDC_PTZ_FOCUS_SLIDER: case IDC_PTZ_FOCUS_NEAR: case IDC_PTZ_FOCUS_FAR: return 6;
    case IDC_PTZ_FOCUS_AUTO: return 7;
    case IDC_PTZ_IRIS_SLIDER: case IDC_PTZ_IRIS_CLOSE: case IDC_PTZ_IRIS_OPEN: return 8;
    case IDC_PTZ_IRIS_AUTO: return 9;
    case IDC_PTZ_PRESETS: return 10;
    case IDC_PTZ_PRESET_SET: return 11;
    case IDC_PTZ_PRESET_GO: return 12;
    default: return 0;  // the labels
  }
}

// A lens slider. Any left press on it, on the thumb or on the groove, captures the mouse, and
// the end of that capture is reported after the slider has handled the release itself (a
// groove click has stepped the thumb by then), so the thumb can go back to the middle.
class CLensSlider : public QSlider {
 public:
  CLensSlider(std::function<void()> captureReleased, QWidget* parent)
      : QSlider(Qt::Horizontal, parent), m_captureReleased(std::move(captureReleased)) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) m_captured = true;
    QSlider::mousePressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The flag is read and cleared before the base class runs, but the callback waits until after
    // it; recentring earlier would be undone by the slider's own release handling. Releasing
    // another button does not end the capture.
    const bool ended = m_captured && e->button() == Qt::LeftButton;
    if (ended) m_captured = false;
    QSlider::mouseReleaseEvent(e);
    if (ended && m_captureReleased) m_captureReleased();
  }

 private:
  std::function<void()> m_captureReleased;
  bool m_captured = false;
};

// Integer arithmetic that rounds down: the up-left button at 67, 7 with size 27 by 25 lands at
// pixel 100, 11 with size 40 by 40.
int DialogUnitsX(int units) { return units * 3 / 2; }
int DialogUnitsY(int units) { return units * 13 / 8; }

// The buttons that show an image of the set; their glyph or text stays as the tooltip and the
// accessible name.
struct ButtonImage {
  int id;
  const char* image;
  int size;
};
const ButtonImage kButtonImages[] = {
    {IDC_PTZ_UP_LEFT, "pan-up-left", 24},       {IDC_PTZ_UP, "pan-up", 24},
    {IDC_PTZ_UP_RIGHT, "pan-up-right", 24},     {IDC_PTZ_LEFT, "pan-left", 24},
    {IDC_PTZ_HOME, "go-home", 24},              {IDC_PTZ_RIGHT, "pan-right", 24},
    {IDC_PTZ_DOWN_LEFT, "pan-down-left", 24},   {IDC_PTZ_DOWN, "pan-down", 24},
    {IDC_PTZ_DOWN_RIGHT, "pan-down-right", 24}, {IDC_PTZ_ZOOM_OUT, "lens-minus", 16},
    {IDC_PTZ_ZOOM_IN, "lens-plus", 16},         {IDC_PTZ_FOCUS_NEAR, "lens-minus", 16},
    {IDC_PTZ_FOCUS_FAR, "lens-plus", 16},       {IDC_PTZ_IRIS_CLOSE, "lens-minus", 16},
    {IDC_PTZ_IRIS_OPEN, "lens-plus", 16},
};

// Buttons without a row in the image table keep their text. For the others, the tooltip and
// accessible name must be taken from the text before it is cleared.
void SetButtonImage(QPushButton* button, int id) {
  for (const ButtonImage& b : kButtonImages) {
    if (b.id != id) continue;
    // Language texts: shown as text, never as markup.
    const QString tip = button->text();
    button->setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal) : tip);
    button->setAccessibleName(button->text());
    button->setText(QString());
    button->setIcon(Icons_Get(b.image));
    button->setIconSize(QSize(b.size, b.size));
  }
}

}  // namespace

// The result doubles as the test for "is a direction button" in PressControl(), ReleaseControl()
// and the event filter, so it must stay negative for everything else.
int PTZ_DirectionOf(int controlId) {
  switch (controlId) {
    case IDC_PTZ_UP: return 0;
    case IDC_PTZ_DOWN: return 1;
    case IDC_PTZ_LEFT: return 2;
    case IDC_PTZ_RIGHT: return 3;
    case IDC_PTZ_UP_LEFT: return 4;
    case IDC_PTZ_DOWN_LEFT: return 5;
    case IDC_PTZ_UP_RIGHT: return 6;
    case IDC_PTZ_DOWN_RIGHT: return 7;
    default: return -1;
  }
}

float PTZ_MoveSpeed(int position, int minimum, int maximum) {
  // An empty or reversed range gives full speed, which also avoids dividing by zero.
  if (maximum <= minimum) return 100.0f;
  // The lowest position is treated as one step up. On the 0 to 10 slider, 0 and 1 both give 10
  // percent, and 7 gives 70.
  if (position == minimum) position = minimum + 1;
  return static_cast<float>(std::abs(position - minimum) * 100.0 / (maximum - minimum));
}

void PTZ_SliderLens(int position, int minimum, int maximum, int* direction, float* speed) {
  // With the range 0 to 20 the middle is 10: position 15 gives direction 1 at 50 percent, position
  // 4 gives direction 0 at 60 percent, and position 10 gives direction 1 at speed 0. Either output
  // pointer may be null.
  const int middle = (minimum + maximum) / 2;
  if (direction != nullptr) *direction = position >= middle ? 1 : 0;
  if (speed != nullptr) {
    *speed = middle > minimum ? static_cast<float>(std::abs(position - middle) * 100.0 / (middle - minimum)) : 0.0f;
  }
}

bool PTZ_ControlEnabled(uint32_t mask, int controlId) {
  // Mask 0x11 has bits 0 and 4 set, so the zoom buttons and slider work while zoom reset, which
  // needs bit 5, stays disabled. Mask 0x10 enables nothing.
  if ((mask & 1u) == 0) return false;
  const int bit = CapabilityBitOf(controlId);
  return bit == 0 || (mask & (1u << bit)) != 0;
}

QString PTZ_PresetText(int32_t number, const char* name) {
  QString text = QString::number(number);
  if (name != nullptr && name[0] != '\0') {
    // At most 100 bytes of the name are read. The number must stay in front, since
    // PTZ_PresetNumber() reads it back from this text: 12 named Gate becomes "12 - [Gate]", and
    // parsing stops at the first space.
    text += QStringLiteral(" - [") + QString::fromUtf8(name, static_cast<int>(strnlen(name, 100))) +
            QStringLiteral("]");
  }
  return text;
}

bool PTZ_PresetNumber(const QString& text, int32_t* number) {
  int end = 0;
  while (end < text.size() && text[end] != QLatin1Char(' ') && text[end] != QLatin1Char('-')) ++end;
  // A leading hyphen would end an empty number; a negative preset has none.
  const std::string digits = text.left(end).toStdString();
  int32_t value = 0;
  // On failure the caller's number is left untouched.
  if (!ConvertToInt32(digits, value)) return false;
  if (number != nullptr) *number = value;
  return true;
}

CPTZPane::CPTZPane(QWidget* parent, QWidget* owner, const CVerbaloManager* language, const CPTZCamera& camera,
                   const CPTZCallbacks& callbacks)
    : QDialog(parent), m_language(language), m_owner(owner), m_camera(camera), m_callbacks(callbacks) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QString());
  // The controls must exist before the camera is read, because ReadCamera() fills the preset list
  // and enables or disables widgets it looks up by id.
  Build();
  ReadCamera();
}

CPTZPane::~CPTZPane() {
  // Stop goes out before the owner hears of the end, while the camera and callbacks are still
  // members of a living object.
  StopActiveCommand();
  if (m_owner && !m_notified) {
    m_notified = true;
    CMessageEvent closed(WM_STREAMVIEW_PTZ_CLOSED, 1, 0);
    // Delivered synchronously, so the owner has handled the notice before destruction goes on. The
    // QPointer covers an owner that died first, and DetachOwner() suppresses the message
    // altogether.
    QCoreApplication::sendEvent(m_owner.data(), &closed);
  }
}

QString CPTZPane::Text(const char* key) const {
  // Without a language manager the key itself is shown. Only Build() asks for texts, so the
  // manager is used during construction alone.
  if (m_language == nullptr) return QString::fromUtf8(key);
  return QString::fromStdString(m_language->ReadDataFromXml(key, VERBALO_FLAG_NONE, LANGUAGE_LOCALIZED_DEFAULT));
}

// Null for an unknown id, or for any id before Build() has named the widget.
QWidget* CPTZPane::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

void CPTZPane::Build() {
  resize(DialogUnitsX(219), DialogUnitsY(247));
  for (const ControlSpec& c : kControls) {
    QWidget* w = nullptr;
    const QString text = c.key != nullptr ? Text(c.key)
                         : c.glyph != nullptr ? QString::fromUtf16(c.glyph) : QString();
    switch (c.kind) {
      case ControlSpec::Button: {
        auto* b = new QPushButton(text, this);
        SetButtonImage(b, c.id);
        // The filter sees press and release separately, which hold-to-move needs; the clicked
        // signal below comes only after a complete click and serves the one-shot buttons. Each
        // handler ignores ids that belong to the other.
        b->installEventFilter(this);
        connect(b, &QPushButton::clicked, this, [this, id = c.id] { ClickControl(id); });
        w = b;
        break;
      }
      case ControlSpec::Slider: {
        const bool speed = c.id == IDC_PTZ_SPEED;
        QSlider* s = speed ? new QSlider(Qt::Horizontal, this)
                           : new CLensSlider([this, id = c.id] { ReleaseSlider(id); }, this);
        // Lens sliders rest in the middle of 0 to 20, ten steps to each side, so each step is 10
        // percent of speed. The speed slider starts at its top, 100 percent.
        s->setRange(0, speed ? 10 : 20);
        s->setPageStep(1);
        s->setValue(speed ? 10 : 10);
        // Only a dragged thumb sends lens commands; the capture's end stops them.
        if (!speed) connect(s, &QSlider::sliderMoved, this, [this, id = c.id](int p) { TrackSlider(id, p); });
        w = s;
        break;
      }
      case ControlSpec::Label:
        w = new QLabel(text, this);
        static_cast<QLabel*>(w)->setTextFormat(Qt::PlainText);
        break;
      case ControlSpec::List:
        w = new QComboBox(this);
        break;
    }
    // The decimal id as object name is what Control() searches for and what eventFilter() converts
    // back to a number.
    w->setObjectName(QString::number(c.id));
    w->setGeometry(DialogUnitsX(c.x), DialogUnitsY(c.y), DialogUnitsX(c.w), DialogUnitsY(c.h));
  }
}

void CPTZPane::ReadCamera() {
  FillPresets();
  // Without a capability callback the mask is 0, which disables every control, labels included.
  m_mask = m_callbacks.getCapabilities != nullptr
               ? m_callbacks.getCapabilities(&m_camera.device, m_camera.address.c_str(), m_camera.port,
                                             m_camera.channel, kCapabilityKind)
               : 0u;
  ApplyCapabilities();
}

void CPTZPane::SetCamera(const CPTZCamera& camera) {
  // The same camera again is a no-op: a running motion goes on, and presets and capabilities are
  // not read anew.
  if (camera == m_camera) return;
  // Must come before the assignment, since the stop callback is addressed with m_camera;
  // afterwards it would reach the new camera and leave the old one moving.
  StopActiveCommand();
  m_camera = camera;
  ReadCamera();
}

void CPTZPane::FillPresets() {
  auto* list = static_cast<QComboBox*>(Control(IDC_PTZ_PRESETS));
  // Cleared before any early return, so presets of the previous camera never remain in the list.
  list->clear();
  if (m_callbacks.getPresets == nullptr) return;
  std::vector<CPTZPresetData> presets;
  // The first call passes no buffer and only learns the count. An answer of 0 skips the loop and
  // leaves the list empty.
  int answer = m_callbacks.getPresets(&m_camera.device, m_camera.address.c_str(), m_camera.port,
                                      m_camera.channel, nullptr, 0);
  // Asked again while the recorder reports more than the array in hand holds.
  for (int round = 0; answer >= 0 && static_cast<size_t>(answer) > presets.size() && round < 4; ++round) {
    try {
      // If 3 were reported and the next call answers 5, the array grows to 5 and is filled afresh.
      // After four rounds whatever fits is taken.
      presets.assign(static_cast<size_t>(answer), CPTZPresetData{-1, {}});
    } catch (const std::bad_alloc&) {
      return;
    }
    answer = m_callbacks.getPresets(&m_camera.device, m_camera.address.c_str(), m_camera.port, m_camera.channel,
                                    presets.data(), static_cast<int>(presets.size()));
  }
  if (answer < 0) return;
  // The answer may be larger than the array after the last round, or smaller when presets vanished
  // between calls; the minimum stays within both.
  const size_t count = std::min(presets.size(), static_cast<size_t>(answer));
  for (size_t i = 0; i < count; ++i) {
    // Forces a terminator, so a name that fills its whole field still ends inside it.
    presets[i].m_name[sizeof(presets[i].m_name) - 1] = '\0';
    list->addItem(PTZ_PresetText(presets[i].m_number, presets[i].m_name));
  }
  if (list->count() > 0) list->setCurrentIndex(0);
}

void CPTZPane::ApplyCapabilities() {
  for (const ControlSpec& c : kControls) {
    if (QWidget* w = Control(c.id)) w->setEnabled(PTZ_ControlEnabled(m_mask, c.id));
  }
}

void CPTZPane::PressControl(int id) {
  QWidget* w = Control(id);
  // Disabled controls are rejected here too, as this method can be called directly and not only
  // through a mouse event.
  if (w == nullptr || !w->isEnabled()) return;
  const int direction = PTZ_DirectionOf(id);
  if (direction >= 0) {
    if (m_callbacks.move == nullptr) return;
    auto* speed = static_cast<QAbstractSlider*>(Control(IDC_PTZ_SPEED));
    // The speed is sampled at the press; moving the speed slider during a held move does not
    // change it.
    m_callbacks.move(&m_camera.device, m_camera.address.c_str(), m_camera.port, m_camera.channel, 2, direction,
                     PTZ_MoveSpeed(speed->value(), speed->minimum(), speed->maximum()), 1);
    // Set only after a callback was really called, so no stop is sent for a press that did
    // nothing.
    m_activeCommand = true;
    return;
  }
  const LensControl* lens = LensOf(id);
  // Slider rows have direction -1 and are skipped here, as are one-shot buttons such as home,
  // which have no lens row at all.
  if (lens != nullptr && lens->direction >= 0 && m_callbacks.lens != nullptr) {
    m_callbacks.lens(&m_camera.device, m_camera.address.c_str(), m_camera.port, m_camera.channel, lens->command,
                     lens->direction, kLensSpeed, 1);
    m_activeCommand = true;
  }
}

void CPTZPane::ReleaseControl(int id) {
  const LensControl* lens = LensOf(id);
  // No enabled check: a button disabled while held must still stop the camera on release.
  if (PTZ_DirectionOf(id) >= 0 || (lens != nullptr && lens->direction >= 0)) StopActiveCommand();
}

void CPTZPane::StopActiveCommand() {
  if (!m_activeCommand) return;
  // Cleared before the callback, so a nested call from inside it returns at once. Release, focus
  // loss and hiding may all follow one press, yet only the first sends a stop.
  m_activeCommand = false;
  if (m_callbacks.stop != nullptr) {
    m_callbacks.stop(&m_camera.device, m_camera.address.c_str(), m_camera.port, m_camera.channel);
  }
}

void CPTZPane::TrackSlider(int id, int position) {
  const LensControl* lens = LensOf(id);
  auto* slider = qobject_cast<QAbstractSlider*>(Control(id));
  if (lens == nullptr || lens->direction >= 0 || slider == nullptr || !slider->isEnabled()) return;
  if (m_callbacks.lens == nullptr) return;
  int direction = 0;
  float speed = 0;
  PTZ_SliderLens(position, slider->minimum(), slider->maximum(), &direction, &speed);
  // Sent for each reported thumb position, so direction and speed follow the drag, and crossing
  // the middle reverses the lens.
  m_callbacks.lens(&m_camera.device, m_camera.address.c_str(), m_camera.port, m_camera.channel, lens->command,
                   direction, speed, 1);
  // Lets hiding or deactivating the dialog stop the lens in mid-drag, before the mouse is
  // released.
  m_activeCommand = true;
}

void CPTZPane::ReleaseSlider(int id) {
  const LensControl* lens = LensOf(id);
  auto* slider = qobject_cast<QAbstractSlider*>(Control(id));
  if (lens == nullptr || lens->direction >= 0 || slider == nullptr) return;
  // Setting the value does not emit sliderMoved, so recentring sends no lens command of its own.
  slider->setValue((slider->minimum() + slider->maximum()) / 2);
  // Stopped whether or not the drag sent anything.
  m_activeCommand = false;
  if (m_callbacks.stop != nullptr) {
    m_callbacks.stop(&m_camera.device, m_camera.address.c_str(), m_camera.port, m_camera.channel);
  }
}

int CPTZPane::SelectedPreset(bool* ok) const {
  auto* list = static_cast<QComboBox*>(Control(IDC_PTZ_PRESETS));
  int32_t number = 0;
  *ok = list->currentIndex() >= 0 && PTZ_PresetNumber(list->currentText(), &number);
  return number;
}

void CPTZPane::ClickControl(int id) {
  QWidget* w = Control(id);
  if (w == nullptr || !w->isEnabled()) return;
  const GUID* d = &m_camera.device;
  const char16_t* a = m_camera.address.c_str();
  const int port = m_camera.port;
  const int ch = m_camera.channel;
  // One-shot commands: they leave m_activeCommand alone, so no stop follows the release. Their
  // last lens argument is 0, where held buttons and dragged sliders pass 1.
  switch (id) {
    case IDC_PTZ_HOME:
      if (m_callbacks.goHome) m_callbacks.goHome(d, a, port, ch);
      break;
    case IDC_PTZ_ZOOM_RESET:
      if (m_callbacks.lens) m_callbacks.lens(d, a, port, ch, 5, 0, kLensSpeed, 0);
      break;
    case IDC_PTZ_FOCUS_AUTO:
      if (m_callbacks.lens) m_callbacks.lens(d, a, port, ch, 7, 0, kLensSpeed, 0);
      break;
    case IDC_PTZ_IRIS_AUTO:
      if (m_callbacks.lens) m_callbacks.lens(d, a, port, ch, 9, 0, kLensSpeed, 0);
      break;
    case IDC_PTZ_PRESET_GO: {
      bool ok = false;
      const int number = SelectedPreset(&ok);
      if (ok && m_callbacks.goPreset) m_callbacks.goPreset(d, a, port, ch, number);
      break;
    }
    case IDC_PTZ_PRESET_SET: {
      bool ok = false;
      CPTZPresetData preset{};
      // Only the number is filled in; the name goes out empty. The number comes from the selected
      // list entry, so only a listed preset can be set.
      preset.m_number = SelectedPreset(&ok);
      if (ok && m_callbacks.setPreset) m_callbacks.setPreset(d, a, port, ch, &preset);
      break;
    }
    default:
      break;
  }
}

bool CPTZPane::eventFilter(QObject* watched, QEvent* e) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (w != nullptr) {
    bool ok = false;
    // Widgets whose object name is not a number are passed over.
    const int id = w->objectName().toInt(&ok);
    if (ok) {
      if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        PressControl(id);
      } else if (e->type() == QEvent::MouseButtonRelease &&
                 static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        ReleaseControl(id);
      } else if (e->type() == QEvent::FocusOut || e->type() == QEvent::Hide) {
        // The held button lost the mouse or went away: the camera must not keep moving.
        if (PTZ_DirectionOf(id) >= 0 || LensOf(id) != nullptr) StopActiveCommand();
      }
    }
  }
  // The event is only observed; the button still receives it, draws itself pressed and emits
  // clicked.
  return QDialog::eventFilter(watched, e);
}

void CPTZPane::hideEvent(QHideEvent* e) {
  StopActiveCommand();
  QDialog::hideEvent(e);
}

void CPTZPane::changeEvent(QEvent* e) {
  // ActivationChange arrives both on gaining and on losing activation; only the loss stops the
  // camera.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow()) StopActiveCommand();
  QDialog::changeEvent(e);
}

void CPTZPane::done(int result) {
  // Escape ends a QDialog through here, possibly with a mouse button still held down.
  StopActiveCommand();
  QDialog::done(result);
  close();
}

CPTZOperateManager::~CPTZOperateManager() { Close(); }

bool CPTZOperateManager::Open(QWidget* parent, QWidget* owner, const CPTZCamera& camera) {
  // An existing dialog is only retargeted: its parent, owner, language and callbacks stay those of
  // its creation, so later SetPTZCallbacks() calls reach only the next dialog. Nothing is shown
  // until Show(true).
  if (!m_ptzPane) {
    auto* pane = new (std::nothrow) CPTZPane(parent, owner, m_ptzLanguage, camera, m_ptzCallbacks);
    if (pane == nullptr) return false;
    pane->setWindowFlag(Qt::Tool);
    m_ptzPane = pane;
  } else {
    m_ptzPane->SetCamera(camera);
  }
  return true;
}

void CPTZOperateManager::Show(bool show) {
  if (!m_ptzPane) return;
  if (show) {
    // Repeated calls only bring the window to the front. Hiding keeps the dialog and its camera,
    // while hideEvent() stops a running motion.
    if (m_ptzPane->isHidden()) m_ptzPane->show();
    m_ptzPane->raise();
    m_ptzPane->activateWindow();
  } else if (!m_ptzPane->isHidden()) {
    m_ptzPane->hide();
  }
}

void CPTZOperateManager::Close() {
  if (!m_ptzPane) return;
  CPTZPane* pane = m_ptzPane.data();
  // The pointer is dropped first, so anything that runs during the teardown already sees no pane
  // here.
  m_ptzPane.clear();
  // Must precede the delete, or the destructor would send the closed message to an owner that may
  // itself be in destruction.
  pane->DetachOwner();
  pane->StopActiveCommand();
  delete pane;
}

void CPTZOperateManager::Retarget(const CPTZCamera& camera) {
  // Without an open dialog the camera is not remembered; Open() has to be given it again.
  if (m_ptzPane) m_ptzPane->SetCamera(camera);
}
