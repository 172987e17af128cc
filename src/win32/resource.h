// Identifiers of the dialog templates, their controls and the pictures, shared by fernquill.rc
// and the code.
#pragma once

// The about box, the main dialog and the file page inside it.
#define IDD_ABOUT 100
#define IDD_MAIN 102
#define IDD_PAGE 130
#define IDD_PREVIEW 140

// The program's icon and the tree's pictures.
#define IDI_FERNQUILL 157
#define IDB_FOLDER 138
#define IDB_FOLDER_DELETED 148
#define IDB_GO_UP 149
// The folders the program adds: every deleted file, the orphan folder, a found volume, the files
// found by type.
#define IDB_DELETED_FILES 150
#define IDB_FOLDER_ORPHANS 151
#define IDB_FOUND_VOLUME 152
#define IDB_FOUND_BY_TYPE 153

// Alt+letter for the buttons of the main window and the page.
#define IDA_MAIN 160

// The system menu's entry that opens the about box.
#define IDM_ABOUT 0x10
// The entries of a file row's menu.
#define IDM_RECOVER_ONE 40001
#define IDM_COPY_NAME 40002
#define IDM_PREVIEW 40003

// The main dialog. The tree and the splitter's bar are made by the code, inside the frame.
#define IDC_TREE 101
#define IDC_DRIVE 1000
#define IDC_SPLIT_BAR 1001
#define IDC_START 1003
#define IDC_VERSION 1014
#define IDC_FRAME 1022
#define IDC_NOTICE 1036
#define IDC_PROGRESS 1037
#define IDC_STOP 1039
#define IDC_MANUAL 1053
#define IDC_DRIVE_LABEL 1060
#define IDC_OPEN_IMAGE 1061
#define IDC_ABOUT 1062
#define IDC_DEEP 1063
// The filter row over the frame.
#define IDC_FILTER_NAME 1080
#define IDC_FILTER_TYPE 1081
#define IDC_FILTER_MIN 1082
#define IDC_FILTER_MAX 1083
#define IDC_FILTER_SINCE 1084
#define IDC_FILTER_UNTIL 1085
#define IDC_FILTER_DELETED 1086
#define IDC_FILTER_COUNT 1087
#define IDC_EXPORT 1088

// The file page.
#define IDC_FILES 1009
#define IDC_RECOVER 1013
#define IDC_SELECT_ALL 1032
#define IDC_SELECT_NONE 1033
#define IDC_INVERT 1034
#define IDC_SELECT_DELETED 1035
#define IDC_CANCEL_RECOVER 1038
#define IDC_CONTIGUOUS 1046
#define IDC_NON_CONTIGUOUS 1047
#define IDC_RECOVER_MODE 1048

// The preview of a file.
#define IDC_PREVIEW_INFO 1090
#define IDC_PREVIEW_TEXT 1091

// The about box.
#define IDC_ABOUT_NAME 1070
#define IDC_ABOUT_LINE 1071
#define IDC_ABOUT_ADDRESS 1072
