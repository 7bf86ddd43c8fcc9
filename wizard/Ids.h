#pragma once
// Page states, control, timer and string ids, message box styles and answers shared by the page
// logic and every view of it (windows, terminal, tests).

namespace hr5::wizard {

// Page states are also the template ids of the pages; the frame's template is 8500.
inline constexpr int kFrameWindow = 8500;
inline constexpr int PAGE_PRESETUP = 8501;
inline constexpr int PAGE_CONNECT = 8502;
inline constexpr int PAGE_MODECHK = 8503;
inline constexpr int PAGE_VERUP = 8504;
inline constexpr int PAGE_FINISH = 8505;

// Answers and standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Message box styles used by the pages.
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_OKCANCEL = 0x01;
inline constexpr unsigned MB_YESNO = 0x04;
inline constexpr unsigned MB_RETRYCANCEL = 0x05;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_TYPEMASK = 0x0F;
inline constexpr unsigned MB_ICONMASK = 0xF0;

// A message box of the pages: its text (or format template), caption and style.
struct MessageBoxSpec {
    int text;
    int caption;
    unsigned style;
};

// Frame: a page window cannot be created.
inline constexpr MessageBoxSpec kPageCreationFailed{25000, 0, MB_OK};

// Connect page.
inline constexpr MessageBoxSpec C1{25001, 25002, MB_OK | MB_ICONEXCLAMATION};  // no port chosen
inline constexpr MessageBoxSpec C2{25017, 25018, MB_OK | MB_ICONEXCLAMATION};  // several controller ports
inline constexpr MessageBoxSpec C3{25022, 25002, MB_OK | MB_ICONEXCLAMATION};  // port in use
inline constexpr MessageBoxSpec C4{25001, 25002, MB_OK | MB_ICONEXCLAMATION};  // port cannot be opened
inline constexpr MessageBoxSpec C5{25003, 25004, MB_OK | MB_ICONEXCLAMATION};  // unit state unusable
inline constexpr MessageBoxSpec C6{25007, 25008, MB_OK | MB_ICONEXCLAMATION};  // identification failed
inline constexpr MessageBoxSpec C7{25003, 25004, MB_OK | MB_ICONEXCLAMATION};  // no firmware for the series
inline constexpr MessageBoxSpec C8{25027, 20003, MB_YESNO | MB_ICONINFORMATION};  // older series, format(target)
inline constexpr MessageBoxSpec C9{25005, 25006, MB_OK | MB_ICONINFORMATION};  // unit is newer than the target
inline constexpr MessageBoxSpec C10{20018, 20003, MB_OKCANCEL | MB_ICONINFORMATION};  // format(model, unit, target)
inline constexpr MessageBoxSpec C11{20016, 20003, MB_YESNO | MB_ICONEXCLAMATION};  // special version range
inline constexpr MessageBoxSpec C12{25023, 20003, MB_YESNO | MB_ICONEXCLAMATION};  // first caution
inline constexpr MessageBoxSpec C13{25024, 20003, MB_YESNO | MB_ICONEXCLAMATION};  // second caution
inline constexpr MessageBoxSpec C14{25009, 25010, MB_OK | MB_ICONEXCLAMATION};  // running unit of the oldest series
inline constexpr MessageBoxSpec C15{20013, 20003, MB_YESNO | MB_ICONEXCLAMATION};  // stop the running unit?
inline constexpr MessageBoxSpec C16{25007, 25008, MB_OK | MB_ICONEXCLAMATION};  // a preparing step failed

// Version-up page.
inline constexpr MessageBoxSpec Q1{20006, 20003, MB_YESNO | MB_ICONEXCLAMATION};  // start the update?
inline constexpr MessageBoxSpec V1{25003, 25004, MB_OK | MB_ICONEXCLAMATION};  // no image for the series
inline constexpr MessageBoxSpec V2{25013, 25014, MB_OK | MB_ICONEXCLAMATION};  // main image not written
inline constexpr MessageBoxSpec V3{25011, 25012, MB_RETRYCANCEL | MB_ICONEXCLAMATION};  // unit does not answer
inline constexpr MessageBoxSpec V4{25013, 25014, MB_OK | MB_ICONEXCLAMATION};  // version differs from the target
inline constexpr MessageBoxSpec V5{25013, 25014, MB_OK | MB_ICONEXCLAMATION};  // second image not staged
inline constexpr MessageBoxSpec V6{25013, 25014, MB_OK | MB_ICONEXCLAMATION};  // second image not written
// Another unit holds the identified unit's port name.
inline constexpr MessageBoxSpec kUpdatePortTaken{25017, 25018, MB_OK | MB_ICONEXCLAMATION};
inline constexpr MessageBoxSpec F1{25019, 25020, MB_OK | MB_ICONEXCLAMATION};  // relay areas not restored
inline constexpr MessageBoxSpec F2{25025, 25026, MB_OK | MB_ICONEXCLAMATION};  // done after a caution
inline constexpr MessageBoxSpec F3{20011, 20012, MB_OK | MB_ICONINFORMATION};  // done

// Frame controls.
inline constexpr int ID_STATIC_FIRST = 8000;  // 8000..8004, transparent
inline constexpr int ID_STEP_LABEL_FIRST = 8005;  // 8005..8009, one per page
inline constexpr int ID_BACK = 8010;
inline constexpr int ID_NEXT = 8011;
inline constexpr int ID_RESTART = 8012;
inline constexpr int ID_PICTURE_FIRST = 8029;  // 8029..8032
inline constexpr int ID_CLOSE_ITEM = 0xF060;   // the system menu's Close (SC_CLOSE)

// Page controls.
inline constexpr int ID_V4_VERSION = 8013;
inline constexpr int ID_MANUAL_LINK1 = 8014;
inline constexpr int ID_MANUAL_LINK2 = 8033;
inline constexpr int ID_MANUAL_LINK3 = 8036;
inline constexpr int ID_LC_VERSION = 8038;
inline constexpr int ID_PRESETUP_CONFIRM = 8040;
inline constexpr int ID_PORT_COMBO = 8015;
inline constexpr int ID_REFRESH = 8016;
inline constexpr int ID_MODE_CHECK_RADIO = 8017;
inline constexpr int ID_SKIP_CHECK_RADIO = 8018;
inline constexpr int ID_CONNECT_STATIC1 = 8019;
inline constexpr int ID_ANIMATION = 8020;
inline constexpr int ID_CONNECT_STATIC2 = 8021;
inline constexpr int ID_CONNECT_STATIC3 = 8022;
inline constexpr int ID_CONNECTING_STATIC = 8023;
inline constexpr int ID_CONNECT_PROGRESS = 8024;
inline constexpr int ID_MODECHK_CONFIRM = 8025;
inline constexpr int ID_VERSION_LINE = 8026;
inline constexpr int ID_STATUS_LINE = 8027;
inline constexpr int ID_VERUP_PROGRESS = 8028;
inline constexpr int ID_NOTE_TEXT = 8037;
inline constexpr int ID_MODEL_TEXT = 8039;

// Resources of the language library.
inline constexpr int ID_ANIMATION_CLIP = 8102;
inline constexpr int ID_REFRESH_ICON = 8103;
inline constexpr int ID_STEP_BITMAP = 8105;

// Timers.
inline constexpr int TIMER_CONNECT_PROGRESS = 1;
inline constexpr int TIMER_SEND_IMAGE = 2;
inline constexpr int TIMER_WAIT_START = 3;
inline constexpr int TIMER_WAIT = 4;
inline constexpr int TIMER_VERIFY = 5;
inline constexpr int TIMER_STAGE = 6;
inline constexpr int TIMER_TRANSFER = 7;

// Check box states.
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;

}  // namespace hr5::wizard
