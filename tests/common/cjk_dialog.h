/*
 * Gives the test dialog's template and its text control their resource ids.
 */
#pragma once
#define IDD_CJK 100
#define IDC_CJK_TEXT 101
