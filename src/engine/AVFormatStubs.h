/*
 * Holds the list of libavformat functions the engine binds: opening and probing inputs, reading,
 * seeking, writing outputs, and byte I/O through avio. The list generates nothing until a macro is
 * passed as X, and the declarations and the binding code expand the same list.
 */
#pragma once
// Bound functions of libavformat. Add a function by adding one X(name) line.
#include "engine/FFHeaders.h"

// The last entry has no trailing backslash. An entry placed after it needs one added there, or the
// list ends early.
#define HALVEX_AVFORMAT_FUNCTIONS(X) \
  X(av_codec_get_id) \
  X(av_codec_get_tag) \
  X(av_codec_get_tag2) \
  X(av_demuxer_iterate) \
  X(av_dump_format) \
  X(av_filename_number_test) \
  X(av_find_best_stream) \
  X(av_find_input_format) \
  X(av_guess_codec) \
  X(av_guess_format) \
  X(av_guess_frame_rate) \
  X(av_guess_sample_aspect_ratio) \
  X(av_interleaved_write_frame) \
  X(av_muxer_iterate) \
  X(av_pkt_dump_log2) \
  X(av_read_frame) \
  X(av_read_pause) \
  X(av_read_play) \
  X(av_sdp_create) \
  X(av_seek_frame) \
  X(av_stream_get_codec_timebase) \
  X(av_stream_get_parser) \
  X(av_stream_get_side_data) \
  X(av_stream_new_side_data) \
  X(av_write_frame) \
  X(av_write_trailer) \
  X(avformat_alloc_context) \
  X(avformat_alloc_output_context2) \
  X(avformat_close_input) \
  X(avformat_find_stream_info) \
  X(avformat_free_context) \
  X(avformat_get_class) \
  X(avformat_index_get_entry) \
  X(avformat_match_stream_specifier) \
  X(avformat_network_deinit) \
  X(avformat_network_init) \
  X(avformat_new_stream) \
  X(avformat_open_input) \
  X(avformat_query_codec) \
  X(avformat_queue_attached_pictures) \
  X(avformat_seek_file) \
  X(avformat_write_header) \
  X(avformat_init_output) \
  X(avio_alloc_context) \
  X(avio_check) \
  X(avio_close) \
  X(avio_close_dyn_buf) \
  X(avio_closep) \
  X(avio_context_free) \
  X(avio_feof) \
  X(avio_flush) \
  X(avio_open) \
  X(avio_open2) \
  X(avio_open_dyn_buf) \
  X(avio_printf) \
  X(avio_read) \
  X(avio_seek) \
  X(avio_size) \
  X(avio_w8) \
  X(avio_write) \
  X(avformat_version)

namespace halvex::ff {
// The list puts nothing between its entries, so HALVEX_FF_DECLARE itself has to end each
// declaration.
HALVEX_AVFORMAT_FUNCTIONS(HALVEX_FF_DECLARE)
} // namespace halvex::ff
