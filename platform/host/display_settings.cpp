/*
 * Adds the display rows to the configuration's key table. Each row carries its name, accepted
 * values, default, help text and a function that checks a value and stores it in the display
 * settings. That function returns an empty string on success; otherwise it returns the message and
 * leaves the setting as it was.
 */
#include "platform/host/display_settings.h"

#include "platform/host/machine_config.h"

namespace pc::host {

void appendDisplayKeys(std::vector<ConfigKey>& keys) {
    // The accepted values are joined from the card table, so the help text lists the same cards
    // that cardByKey looks up.
    std::string cards;
    for (const gfx::CardRow& row : gfx::cardRows()) {
        if (!cards.empty()) cards += " | ";
        cards += row.key;
    }
    keys.push_back(ConfigKey{
        "display",
        cards,
        "vga",
        "the display card in the machine, as a graphics program detects it",
        [](MachineConfig& c, std::string_view v) -> std::string {
            const gfx::CardRow* row = gfx::cardByKey(v);
            if (!row) return "not a display card";
            c.display.adapter = row->adapter;
            return {};
        },
    });
    keys.push_back(ConfigKey{
        "display.window",
        "auto | on | off",
        "auto",
        "a graphics program's window (auto: when a display server is there; without one its "
        "keys come from the terminal)",
        [](MachineConfig& c, std::string_view v) -> std::string {
            if (v == "auto") {
                c.display.window = WindowChoice::Auto;
            } else if (v == "on") {
                c.display.window = WindowChoice::On;
            } else if (v == "off") {
                c.display.window = WindowChoice::Off;
            } else {
                return "not a window choice";
            }
            return {};
        },
    });
    keys.push_back(ConfigKey{
        "display.scale",
        "1 ... 8",
        "2",
        "window pixels per framebuffer pixel across; rows follow the 4:3 shape",
        [](MachineConfig& c, std::string_view v) -> std::string {
            // The size test comes first, so v[0] is not read from an empty value. Exactly one
            // digit passes: "08" and "10" are refused by length, "0" and "9" by the bounds '1' and
            // '0' + 8.
            if (v.size() != 1 || v[0] < '1' || v[0] > '0' + DisplaySettings::MAX_SCALE) {
                return "a scale is 1 to 8";
            }
            c.display.scale = v[0] - '0';
            return {};
        },
    });
    keys.push_back(ConfigKey{
        "display.png",
        "FILE",
        "",
        "write the last graphics picture to FILE at exit (and at F12 in the window)",
        [](MachineConfig& c, std::string_view v) -> std::string {
            // Every text is accepted here; a path that cannot be written shows up only when the
            // picture is saved. An empty value means no picture.
            c.display.png = std::string(v);
            return {};
        },
    });
}

}  // namespace pc::host
