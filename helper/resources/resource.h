#pragma once
// Resource ids of Helper.exe.

#define IDD_PROGRESS 101
#define IDD_RESTART_QUESTION 102
#define IDD_NO_RESTART 103
#define IDI_HELPER 107
#define IDI_HELPER_SMALL 108

#define IDC_PROGRESS_TEXT 1000
#define IDC_RESTART_TEXT 1001
#define IDC_RESTART_YES 1002
#define IDC_RESTART_NO 1003   // IDC_NO is a system cursor
#define IDC_NO_RESTART_TEXT 1004
