// The forms of the text settings (TextForm of settings_table.h): whether a
// value is of its setting's form and, when it is not, why; and each form in
// the words that a refused value's warning names it by.
#ifndef ZEB_PLATFORM_SETTINGS_TEXT_FORMS_H_
#define ZEB_PLATFORM_SETTINGS_TEXT_FORMS_H_

#include <optional>
#include <string>

#include "platform/settings/settings_table.h"

// Whether a form's check looks at the system (files, interfaces) too.
enum class Places { kLooked, kNotLooked };

// Why text is not of the form of the setting, in a few words ("" when the
// form's words say it all); nothing when it is of the form.
std::optional<std::string> TextFormProblem(const SettingSpec& setting, const char* text,
                                           Places places = Places::kLooked);

// The values of the setting's form, in words: "an existing folder".
std::string TextFormWords(const SettingSpec& setting);

#endif  // ZEB_PLATFORM_SETTINGS_TEXT_FORMS_H_
