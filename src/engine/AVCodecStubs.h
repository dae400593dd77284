/*
 * Keeps the libavcodec function names in one macro list and declares them by expanding it with
 * HALVEX_FF_DECLARE. The binding unit expands the same list, so a name added here reaches both the
 * declarations and the binding.
 */
#pragma once
// Bound functions of libavcodec. Add a function by adding one X(name) line.
#include "engine/FFHeaders.h"

// X is the macro the user passes in: with M, the first entry becomes M(av_bsf_alloc). Every line
// except the last needs its closing backslash, or the list ends early. A // comment inside would
// swallow the entries after it, because lines are joined before comments are removed.
#define HALVEX_AVCODEC_FUNCTIONS(X) \
  X(av_bsf_alloc) \
  X(av_bsf_flush) \
  X(av_bsf_free) \
  X(av_bsf_get_by_name) \
  X(av_bsf_init) \
  X(av_bsf_list_parse_str) \
  X(av_bsf_receive_packet) \
  X(av_bsf_send_packet) \
  X(av_codec_is_decoder) \
  X(av_codec_is_encoder) \
  X(av_codec_iterate) \
  X(av_get_audio_frame_duration2) \
  X(av_get_bits_per_sample) \
  X(av_get_exact_bits_per_sample) \
  X(av_get_profile_name) \
  X(av_new_packet) \
  X(av_packet_alloc) \
  X(av_packet_clone) \
  X(av_packet_copy_props) \
  X(av_packet_free) \
  X(av_packet_get_side_data) \
  X(av_packet_make_refcounted) \
  X(av_packet_move_ref) \
  X(av_packet_new_side_data) \
  X(av_packet_ref) \
  X(av_packet_rescale_ts) \
  X(av_packet_unref) \
  X(av_parser_close) \
  X(av_parser_init) \
  X(av_parser_parse2) \
  X(avcodec_align_dimensions) \
  X(avcodec_align_dimensions2) \
  X(avcodec_alloc_context3) \
  X(avcodec_close) \
  X(avcodec_decode_subtitle2) \
  X(avcodec_default_get_buffer2) \
  X(avcodec_descriptor_get) \
  X(avcodec_descriptor_get_by_name) \
  X(avcodec_encode_subtitle) \
  X(avcodec_fill_audio_frame) \
  X(avcodec_find_best_pix_fmt_of_list) \
  X(avcodec_find_decoder) \
  X(avcodec_find_decoder_by_name) \
  X(avcodec_find_encoder) \
  X(avcodec_find_encoder_by_name) \
  X(avcodec_flush_buffers) \
  X(avcodec_free_context) \
  X(avcodec_get_class) \
  X(avcodec_get_name) \
  X(avcodec_get_type) \
  X(avcodec_open2) \
  X(avcodec_parameters_alloc) \
  X(avcodec_parameters_copy) \
  X(avcodec_parameters_free) \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context) \
  X(avcodec_receive_frame) \
  X(avcodec_receive_packet) \
  X(avcodec_send_frame) \
  X(avcodec_send_packet) \
  X(avcodec_string) \
  X(avsubtitle_free) \
  X(avcodec_version)

namespace halvex::ff {
// The entries expand with nothing between them, so any semicolon has to come from
// HALVEX_FF_DECLARE itself. The namespace keeps these names apart from the library's own global
// ones.
HALVEX_AVCODEC_FUNCTIONS(HALVEX_FF_DECLARE)
} // namespace halvex::ff
