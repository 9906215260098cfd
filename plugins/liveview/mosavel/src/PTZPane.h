#pragma once

// The PTZ pane of a viewer pane: a small modeless dialog that steers the camera of the single
// cell the pane shows, through the host's twelve PTZ callbacks. UI thread only.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "HostCallbackSet.h"
#include "foundation/Guid.h"

class QAbstractSlider;
class QComboBox;
class QWidget;
class CVerbaloManager;

// The message the pane sends its owner when its window is gone (wParam 1).
inline constexpr uint32_t WM_STREAMVIEW_PTZ_CLOSED = 0x0400 + 101;

// Control ids of the pane.
enum : int {
  IDC_PTZ_UP_LEFT = 1018, IDC_PTZ_UP = 1019, IDC_PTZ_UP_RIGHT = 1020, IDC_PTZ_LEFT = 1021,
  IDC_PTZ_RIGHT = 1022, IDC_PTZ_DOWN_LEFT = 1023, IDC_PTZ_DOWN = 1024, IDC_PTZ_DOWN_RIGHT = 1025,
  IDC_PTZ_HOME = 1026, IDC_PTZ_ZOOM_RESET = 1027, IDC_PTZ_FOCUS_AUTO = 1028, IDC_PTZ_IRIS_AUTO = 1029,
  IDC_PTZ_PRESET_GO = 1030, IDC_PTZ_PRESET_SET = 1031, IDC_PTZ_ZOOM_SLIDER = 1032,
  IDC_PTZ_FOCUS_SLIDER = 1033, IDC_PTZ_IRIS_SLIDER = 1034, IDC_PTZ_PRESETS = 1035,
  IDC_PTZ_ZOOM_LABEL = 1036, IDC_PTZ_FOCUS_LABEL = 1037, IDC_PTZ_IRIS_LABEL = 1038,
  IDC_PTZ_PRESET_LABEL = 1039, IDC_PTZ_ZOOM_OUT = 1040, IDC_PTZ_ZOOM_IN = 1041, IDC_PTZ_FOCUS_NEAR = 1042,
  IDC_PTZ_FOCUS_FAR = 1043, IDC_PTZ_IRIS_CLOSE = 1044, IDC_PTZ_IRIS_OPEN = 1045, IDC_PTZ_SPEED = 1046,
};

// The camera a PTZ pane steers.
struct CPTZCamera {
  GUID device{};
  std::u16string address;
  int port = 0;
  int channel = -1;
  bool operator==(const CPTZCamera&) const = default;
};

// ---- the pane's rules as plain functions ----
// Direction code of a direction button, -1 for any other control.
int PTZ_DirectionOf(int controlId);
// Move speed in percent from the speed slider: the lowest setting still moves.
float PTZ_MoveSpeed(int position, int minimum, int maximum);
// A dragged lens slider: direction 1 at or above the middle, else 0; speed by the distance.
void PTZ_SliderLens(int position, int minimum, int maximum, int* direction, float* speed);
// Whether the capability mask enables a control (bit 0 gates all; labels follow bit 0).
bool PTZ_ControlEnabled(uint32_t mask, int controlId);
// A preset's list text: the number, and " - [name]" when it has a name.
QString PTZ_PresetText(int32_t number, const char* name);
// The number of a list text: up to the first space or hyphen; false when it is no number.
bool PTZ_PresetNumber(const QString& text, int32_t* number);

class CPTZPane : public QDialog {
  Q_OBJECT

 public:
  CPTZPane(QWidget* parent, QWidget* owner, const CVerbaloManager* language, const CPTZCamera& camera,
           const CPTZCallbacks& callbacks);
  ~CPTZPane() override;

  const CPTZCamera& Camera() const { return m_camera; }
  // Steers another camera from now on (stops what the old one was doing, reads the new one's
  // abilities and presets).
  void SetCamera(const CPTZCamera& camera);
  // Sends Stop when a move or lens command is running.
  void StopActiveCommand();
  bool HasActiveCommand() const { return m_activeCommand; }
  uint32_t Capabilities() const { return m_mask; }
  // Its owner closes it itself and wants no notice.
  void DetachOwner() { m_owner.clear(); }

  // For tests and the button handlers: a press or release on control `id`.
  void PressControl(int id);
  void ReleaseControl(int id);
  void ClickControl(int id);
  // A lens slider dragged to `position` (thumb track), and released.
  void TrackSlider(int id, int position);
  void ReleaseSlider(int id);
  QWidget* Control(int id) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void changeEvent(QEvent* e) override;
  void done(int result) override;

 private:
  void Build();
  void ReadCamera();
  void FillPresets();
  void ApplyCapabilities();
  QString Text(const char* key) const;
  int SelectedPreset(bool* ok) const;

  const CVerbaloManager* m_language;
  QPointer<QWidget> m_owner;
  CPTZCamera m_camera;
  CPTZCallbacks m_callbacks;
  uint32_t m_mask = 0;
  bool m_activeCommand = false;
  bool m_notified = false;
};

// The PTZ pane of one pane view (a base of every view).
class CPTZOperateManager {
 public:
  CPTZOperateManager() = default;
  virtual ~CPTZOperateManager();

  void SetPTZCallbacks(const CPTZCallbacks& callbacks) { m_ptzCallbacks = callbacks; }
  const CPTZCallbacks& GetPTZCallbacks() const { return m_ptzCallbacks; }
  void SetPTZLanguage(const CVerbaloManager* language) { m_ptzLanguage = language; }

  // Builds the pane (when none exists) for the camera, with `parent` as its parent window.
  bool Open(QWidget* parent, QWidget* owner, const CPTZCamera& camera);
  void Show(bool show);
  void Close();
  // The pane follows the pane's single cell: another camera re-targets it.
  void Retarget(const CPTZCamera& camera);
  // The owner was told the pane is gone.
  void Forget() { m_ptzPane.clear(); }
  CPTZPane* GetPTZPane() const { return m_ptzPane.data(); }

 private:
  const CVerbaloManager* m_ptzLanguage = nullptr;
  QPointer<CPTZPane> m_ptzPane;
  CPTZCallbacks m_ptzCallbacks;
};
