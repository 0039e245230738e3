#pragma once

// The one message a player ever sees, whatever failed.
inline constexpr const wchar_t* warning_text =
    L"A instalacao foi alterada ou esta incompleta. Reinstale o cliente oficial do Vornaxel.";
inline constexpr const wchar_t* warning_caption = L"Vornaxel RPG";

// Shows the warning box with no owner and waits until it is dismissed.
void show_warning() noexcept;
