// The live view's alarms: the recorder's active alarms and the last cleared
// ones, beside the live state.
'use strict';
