#pragma once
// Every text of the dialogue, in UTF-8; Console::text converts them for the console.
// "%s", "%d" and "%.3f" mark where a value goes; values are bytes from the user, the
// file system or the C library and are written unchanged (see say() in dialogue.h).

#include <string_view>

namespace vok::frontend::texts {

// The file-name dialogue.
inline constexpr std::string_view banner = "vok stream cipher ver 0.02α\n";
inline constexpr std::string_view file_name_prompt = "入力ファイル名を入力してください\n";
inline constexpr std::string_view full_path = "Full path is: %s\n";
inline constexpr std::string_view invalid_path = "Invalid path\n";
inline constexpr std::string_view directory_path = "Directory-path: \"%s\"\n";
inline constexpr std::string_view source = "Source: \"%s\"\n";
inline constexpr std::string_view echo = "%s\n";

// The pause after a failure and at the end of the batch, waiting for a key.
inline constexpr std::string_view pause_prompt = "続行するには何かキーを押してください . . . ";

// Patterns and their expansion.
inline constexpr std::string_view pattern_line = "%s\n";
inline constexpr std::string_view no_match = "カレント ディレクトリにはファイルは存在しません。 %s\n";
// The folder of a pattern is there but cannot be listed (no permission, no descriptor left): its
// files may be there, so the batch stops rather than tell of no file.
inline constexpr std::string_view listing_failed = "パターン %s のフォルダの一覧を読み込めません (%s)\n";
// The second line after no_match, for a pattern that ends in a separator and names a folder
// ("docs/", as tab completion types it): the folder, and the pattern that takes its files.
inline constexpr std::string_view pattern_is_folder =
    "%s はフォルダです。中のファイルを処理するには %s* と入力してください\n";
inline constexpr std::string_view first_match = "name %s \n";
inline constexpr std::string_view further_match = "b%s ";
inline constexpr std::string_view list_entry = "c%s \n";

// The batch.
inline constexpr std::string_view empty_entry =
    "ファイル名が入力されませんでした。\nカレント以外のファイルの入力はフルパス指定で入力してください。\n";
inline constexpr std::string_view pattern_count = "sum2=%d\n";
inline constexpr std::string_view file_count = "sum=%d\n";
inline constexpr std::string_view password_prompt = "パスワードを入力してください\n";
inline constexpr std::string_view entry_name = "name=%s\n";
inline constexpr std::string_view working_path = "fin=%s\n";
inline constexpr std::string_view no_input = "入力ファイルがありません\n";
inline constexpr std::string_view decrypt_mode = "out\n";
inline constexpr std::string_view encrypt_mode = "in\n";
inline constexpr std::string_view start_stamp = "\n=%.3f\n";
inline constexpr std::string_view key_too_short = "a鍵が短すぎます\n";
// The rekeys of the password come back to a state already tried and would never end.
inline constexpr std::string_view password_unusable =
    "このパスワードからは鍵を作れません。別のパスワードを選んでください\n";
inline constexpr std::string_view list_done = "That's true!\n";
inline constexpr std::string_view elapsed = "\nclock=%.3f\n";
inline constexpr std::string_view finished = "処理が終了しました\n";
// At a terminal only, before anything is encrypted: the password typed unseen, once more.
inline constexpr std::string_view password_again_prompt =
    "確認のため、パスワードをもう一度入力してください\n";

// Failures of our own to report. Each names the file and the system's reason.
inline constexpr std::string_view no_password = "パスワードが入力されませんでした。\n";
inline constexpr std::string_view passwords_differ = "パスワードが一致しません。ファイルは作成していません\n";
inline constexpr std::string_view output_not_created = "出力ファイル %s を作成できません (%s)\n";
inline constexpr std::string_view output_is_input =
    "出力ファイル %s は入力ファイル %s と同じファイルです。入力ファイルを守るため処理を中止しました\n";
// Only a regular file is ever replaced by an output: never a link, a directory, a FIFO, a
// socket or a device.
inline constexpr std::string_view output_is_symlink =
    "出力ファイル %s はシンボリックリンクです。通常のファイル以外は置き換えないため処理を中止しました\n";
inline constexpr std::string_view output_is_directory =
    "出力ファイル %s はディレクトリです。通常のファイル以外は置き換えないため処理を中止しました\n";
inline constexpr std::string_view output_is_fifo =
    "出力ファイル %s は名前付きパイプ (FIFO) です。通常のファイル以外は置き換えないため処理を中止しました\n";
inline constexpr std::string_view output_is_socket =
    "出力ファイル %s はソケットです。通常のファイル以外は置き換えないため処理を中止しました\n";
inline constexpr std::string_view output_is_device =
    "出力ファイル %s はデバイスです。通常のファイル以外は置き換えないため処理を中止しました\n";
// The second line after no_input, for an input that is there but cannot be opened.
inline constexpr std::string_view input_not_opened = "入力ファイル %s を開けません (%s)\n";
// The same for a folder among the matches (a pattern such as "*" finds folders too).
inline constexpr std::string_view input_is_directory =
    "入力ファイル %s はフォルダです。フォルダは暗号化も復号もしません\n";
inline constexpr std::string_view read_failed =
    "入力ファイル %s を読み込めません (%s)。不完全な出力ファイル %s は残していません\n";
// The second line after read_failed, for a file that was rewritten, cut short or grown while
// it was read: the output would have been neither the old file nor the new one.
inline constexpr std::string_view input_changed = "入力ファイル %s は読み込み中に変更されました\n";
// Two inputs of one batch with one output name (a.txt.vok and a.vok.txt both give a.txt.out):
// the second would replace what the first one wrote.
inline constexpr std::string_view output_written_before =
    "出力ファイル %s はこの処理で入力ファイル %s から作成済みです。入力ファイル %s の出力で置き換えないため処理を中止しました\n";
inline constexpr std::string_view output_outside_tree =
    "出力ファイル %s は入力ファイル %s のフォルダの外になるため作成しません\n";
// The key state was wiped while the batch ran (only an interrupt does that).
inline constexpr std::string_view key_lost =
    "鍵が消去されたため処理を中止しました。不完全な出力ファイル %s は残していません\n";
inline constexpr std::string_view write_failed =
    "出力ファイル %s に書き込めません (%s)。不完全な出力ファイルは残していません\n";
// The same two failures when the incomplete output could not be removed: it is left beside the
// output's name under a hidden name (".NAME.XXXXXX.vok-tmp").
inline constexpr std::string_view read_failed_left =
    "入力ファイル %s を読み込めません (%s)。不完全な出力ファイル %s を削除できず、隠しファイルとして残っています\n";
inline constexpr std::string_view write_failed_left =
    "出力ファイル %s に書き込めません (%s)。不完全な出力ファイルを削除できず、隠しファイルとして残っています\n";
// The output is in place, but its folder could not be flushed to disk: after a power cut the
// name may be gone, and the input must not be deleted on the strength of it.
inline constexpr std::string_view folder_not_flushed =
    "出力ファイル %s のフォルダに書き込めません (%s)。出力ファイルは作成しましたが、電源が切れると失われることがあります\n";
// Typed characters that the console's code page cannot hold (letters outside Shift-JIS): a
// substitute "?" would enter the name or the key unseen.
inline constexpr std::string_view input_not_in_encoding =
    "入力された文字の中に、このコンソールの文字コードで表せない文字があります。処理を中止しました。ファイルは作成していません (UTF-8 で入力するには chcp 65001 を実行してから起動してください)\n";
// Files whose names the console's code page cannot spell: no bytes of the dialogue lead back to
// them, and leaving them out in silence would let a batch end as if it had taken them.
inline constexpr std::string_view names_not_in_encoding =
    "%s に一致する名前のうち %d 個は、このコンソールの文字コードで表せないため処理できません。処理を中止しました (UTF-8 で処理するには chcp 65001 を実行してから起動してください)\n";
inline constexpr std::string_view input_too_long = "入力が長すぎます。処理を中止しました\n";
inline constexpr std::string_view out_of_memory =
    "メモリが足りません。処理を中止しました。不完全な出力ファイルは残していません\n";
// Anything else that ends the batch from inside the program, with its own (English) words.
inline constexpr std::string_view internal_failure =
    "内部エラーのため処理を中止しました (%s)。不完全な出力ファイルは残していません\n";

}  // namespace vok::frontend::texts
