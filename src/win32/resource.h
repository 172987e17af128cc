// Identifiers of the dialog template and its controls, shared by fernquill.rc and the code.
#pragma once

#define IDD_MAIN 100
#define IDC_DRIVE_LABEL 1001
#define IDC_DRIVE 1002
#define IDC_START 1003
#define IDC_STOP 1004
#define IDC_OPEN_IMAGE 1005
#define IDC_ABOUT 1006
#define IDC_TREE 1007
#define IDC_FILES 1008
#define IDC_SELECT_ALL 1009
#define IDC_SELECT_NONE 1010
#define IDC_INVERT 1011
#define IDC_SELECT_DELETED 1012
#define IDC_RECOVER 1013
#define IDC_VERSION 1014
#define IDC_NOTICE 1015
#define IDC_PROGRESS 1016
