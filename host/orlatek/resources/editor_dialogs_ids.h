// Resource ids of the tune editor's companion dialogs: ACQPARMS, RAMPQ5 and RAMPQ7, ZONESQ5 and
// ZONESQ7, DYNPARMS and CIPARMS (editor_dialogs.rc).
#pragma once

#define IDC_EDITOR_HELP 100

// ACQPARMS. A field's id carries in its bits 9 to 13 the editor's pending-work bits that a change
// of its value sets.
#define IDC_ACQ_MASS_1 3984
#define IDC_ACQ_MASS_2 3985
#define IDC_ACQ_MASS_3 3986
#define IDC_ACQ_WINDOW 1434
#define IDC_ACQ_SAMPLES 3475
#define IDC_ACQ_AVERAGES 3476
#define IDC_ACQ_STEP_SIZE 3477
#define IDC_ACQ_THRESHOLD 3478
#define IDC_ACQ_SCAN_FROM 2455
#define IDC_ACQ_SCAN_TO 2456
#define IDC_ACQ_SCALE_FIXED 1444
#define IDC_ACQ_SCALE_RELATIVE 1445
#define IDC_ACQ_SCALE_AUTOSET 1446
#define IDC_ACQ_FIXED_FROM 1435
#define IDC_ACQ_FIXED_TO 1436
#define IDC_ACQ_SCALE_FACTOR 1433
#define IDC_ACQ_SCALE_FACTOR_LABEL 313
#define IDC_ACQ_ABSOLUTE 1454
#define IDC_ACQ_PERCENT 1455
#define IDC_ACQ_MASSES_GROUP 450
#define IDC_ACQ_SCANNING_GROUP 451
#define IDC_ACQ_PROFILE_GROUP 452
#define IDC_ACQ_SCAN_RANGE_GROUP 453
#define IDC_ACQ_SCALE_LABEL 309
#define IDC_ACQ_ABUNDANCE_LABEL 310

// RAMPQ5 and RAMPQ7: parameter i has its label at 300 + i and its start, stop and step fields at
// 400 + 3i, 401 + 3i and 402 + 3i.
#define IDC_RAMP_LABEL_FIRST 300
#define IDC_RAMP_FIELD_FIRST 400
#define IDC_RAMP_START_HEADING 323
#define IDC_RAMP_STOP_HEADING 324
#define IDC_RAMP_STEP_HEADING 325
#define IDC_RAMP_SMOOTH_LABEL 326
#define IDC_RAMP_SMOOTH 470

// ZONESQ5 and ZONESQ7: zone i has its label at 300 + i, its actual value at 470 + i, its setpoint
// field at 400 + 2i and its limit field at 401 + 2i.
#define IDC_ZONE_LABEL_FIRST 300
#define IDC_ZONE_ACTUAL_FIRST 470
#define IDC_ZONE_SETPOINT_FIRST 400
#define IDC_ZONE_LIMIT_FIRST 401
#define IDC_ZONE_HEADING 320
#define IDC_ZONE_ACTUAL_HEADING 321
#define IDC_ZONE_SETPOINT_HEADING 322
#define IDC_ZONE_LIMIT_HEADING 323
#define IDC_ZONE_APPLY 109

// DYNPARMS: six rows of a mass field (1001 + 2j) and a voltage field (1002 + 2j).
#define IDC_DYN_MASS_HEADING 1000
#define IDC_DYN_MASS_FIRST 1001
#define IDC_DYN_VOLTAGE_FIRST 1002
#define IDC_DYN_ENABLE 1016
#define IDC_DYN_GROUP 1017
#define IDC_DYN_LENS_NAME 1019
#define IDC_DYN_LENS 1020
#define IDC_DYN_SEND 1021
#define IDC_DYN_AVERAGE 1022

// CIPARMS.
#define IDC_CI_GAS_NAME 1026
#define IDC_CI_FLOW 1027
#define IDC_CI_CURRENT_GAS 1030
#define IDC_CI_FLOW_SCROLL 1031
#define IDC_CI_GAS_A_VALVE 1045
#define IDC_CI_GAS_B_VALVE 1046
#define IDC_CI_FLOW_ENABLE_VALVE 1047
#define IDC_CI_SHUTOFF_VALVE 1048
#define IDC_CI_FLOW_RATE 1049
#define IDC_CI_RATIO 1050
#define IDC_CI_RATIO_LABEL 1051
