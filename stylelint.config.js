// stylelint over the window's style sheet: the rules that find mistakes (unknown properties, units
// and selectors, invalid colours, empty blocks), none of the ones about layout of the text.
'use strict';

module.exports = {
  extends: ['stylelint-config-recommended'],
  rules: {
    // The palette's custom properties are set in one :root block per part of the page, beside the
    // rules that use them.
    'no-duplicate-selectors': null,
    // The sheet is ordered by part of the page, not by specificity.
    'no-descending-specificity': null,
  },
};
